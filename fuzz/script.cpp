// The login script loader and interpreter. The input up to its first NUL is
// the script file; the rest is what the peer sends, in two parts at two
// simulated times. A "Cancel" ends every run after a few simulated seconds,
// so endless loops end too; every run must end with a defined result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/fakeline.h"
#include "script/script.h"
#include "testsupport.h"

using namespace ravenpost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static test::TempDir* dir = new test::TempDir();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = bytes.find('\0');
  const std::string text = bytes.substr(0, nul);
  const std::string peer = nul == std::string::npos ? std::string() : bytes.substr(nul + 1);

  test::FakeLine line;
  line.SendAt(0.5, peer.substr(0, peer.size() / 2));
  line.SendAt(2, peer.substr(peer.size() / 2));
  UucpLine uucp;
  uucp.Line = &line;
  ScriptContext context;
  context.Line = &uucp;
  context.SilentMode = true;
  context.Variables = {"joe", "se cr+et", "nuucp", "uupass", "remote", "local"};
  line.OnWait = [&context](test::FakeLine& l) {
    if (l.now > 5 || l.waits > 2000) context.ScriptCancelled = true;
  };
  const std::string path = *dir / "f.scp";
  test::WriteBytes(path, text);
  context.ScriptPath = path;
  const int result = ErrorNumber(RunScript(context));
  if (result < kScriptFileMissing || result > kScriptIllegalDataType) std::abort();
  return 0;
}
