// The header readers on a mail file written from the input, and the
// recipient reader of execute texts on the same bytes. Every reader must
// return (any text) without reading out of bounds or throwing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "installation.h"
#include "routing/routing.h"

using namespace ravenpost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static test::Installation* install = new test::Installation();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = install->Path("mail.dat");
  test::WriteBytes(path, bytes);

  GetHeaderFromMail(path);
  GetSenderFromMail(path);
  GetSubjectFromMailFile(path);
  GetReceivedDateFromMail(path);
  GetRecipients(path);
  GetMailFileName(path, "local", "remote");
  IsAutomaticMail(path, GetSenderFromMail(path));
  std::vector<Recipient> table;
  GetReceiversFromCmd(path, table);
  ParseReceivers(bytes);
  return 0;
}
