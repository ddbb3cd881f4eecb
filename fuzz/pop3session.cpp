// The POP3 session without a socket: the input is what a client sends, in
// two pieces (cut at its first byte's value) so lines also arrive split;
// the session runs against real user files and a mailbox of three
// messages, made afresh for every run since DELE and QUIT remove them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pop3d/popfixture.h"

using namespace ravenpost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static test::PopInstallation* install = nullptr;
  static std::string box;
  if (install == nullptr) {
    install = new test::PopInstallation();
    box = install->AddUser("anna", "anna.b", "secret");
    install->AddUser("open", "open", "");
    install->AddUser("team", "team", "ignored", true);
    Settings().GlobalPassword = "global pw";
  }
  test::WriteBytes(box + "/A0001.dat", "Subject: one\r\n\r\nfirst\r\n.second\r\nthird\r\n");
  test::WriteBytes(box + "/A0002.DAT", "Subject: two\r\n\r\nbody");
  test::WriteBytes(box + "/A0003.dat", "");

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = size == 0 ? 0 : std::min<std::size_t>(data[0], size);
  test::RecordingChannel channel;
  channel.refuse = size > 1 ? data[1] % 4 : 0;
  Pop3Session session(1, channel, 100);
  if (session.Greet("office.test") == SessionStep::Close) return 0;
  for (const std::string& piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
    if (session.Receive(piece) == SessionStep::Close) return 0;
    for (int round = 0; round < 1000 && session.TransferRunning(); ++round) {
      if (session.SendFileBlocks(8) == SessionStep::Close) return 0;
    }
    if (session.HandleHeldLines() == SessionStep::Close) return 0;
  }
  session.StopTransfer();
  return 0;
}
