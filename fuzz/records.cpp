// The record and settings loaders on files made from the input: the user
// and host databases with their indexes, the reserved names and the
// settings store, each cut from the input by FuzzedDataProvider. Every
// loader must cope with short, long and nonsensical records.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/records.h"
#include "common/reserved.h"
#include "common/settings.h"
#include "common/userdb.h"
#include "installation.h"

using namespace ravenpost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static test::Installation* install = new test::Installation();
  // A loaded store may name other folders: every run starts from ours.
  const SettingsValues ours = [] {
    static const SettingsValues saved = Settings();
    return saved;
  }();
  Settings() = ours;

  FuzzedDataProvider input(data, size);
  for (const char* name : {kUserFile, kUserIndexFile, kHostFile, kHostIndexFile, kReservedFile})
    test::WriteBytes(DataFilePath(name), input.ConsumeRandomLengthString(4096));
  test::WriteBytes(install->Path("registry.ini"), input.ConsumeRemainingBytesAsString());

  try {
    LoadDomainTable();
    FindDomainRow("office.example");
    HostDb hosts;
    for (const HostDb::Listed& h : hosts.HostList()) hosts.LoadHostByIndex(h.Position);
    hosts.FindDefaultDomainHost();
    hosts.CheckHostExists("beta");
    UserDb users;
    users.SearchUser("anna@office.example", "office.example");
    users.CheckPop3Account("anna");
    users.GetPostMasterRecord("office.example");
    for (const UserDb::Listed& u : users.ActiveEntries(true)) users.AliasesOf(u.Entry.OwnerRecord);
    LoadReservedNames();
    LoadSettings();
    ReadServerSettings(kReadBySmtp, true);
    ReadServerSettings(kReadByPop3, true);
  } catch (const FileError&) {
    // The loaders report file errors so; their callers catch them.
  }
  Settings() = ours;
  return 0;
}
