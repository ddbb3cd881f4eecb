// A Dropgate installation for tests: temporary folders, a private store
// with the settings Dropgate reads, and helpers to look at the spool.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/fileio.h"
#include "installation.h"
#include "rawclient.h"

namespace ravenpost::test {

struct SmtpInstallation : Installation {
  explicit SmtpInstallation(std::uint16_t port = 0) {
    Store("Application", "InstallDir", dir.path());
    Store("Application", "ClientsDir", Settings().ClientsDir);
    Store("Application", "HostSpoolDir", Settings().HostSpoolDir);
    Store("General", "MachineDomain", "office.example");
    Store("General", "MachineIPAddress", "127.0.0.1");
    Store("Ports", "SmtpPort", std::to_string(port));
  }
  static void Store(const char* section, const char* name, const std::string& value) {
    WriteSetting(kApplication, section, name, value);
  }
  std::string SpoolRoot() const { return Settings().HostSpoolDir; }
  // Every file of the spool root, by name.
  std::vector<std::string> SpoolFiles(const std::string& pattern = "*") const {
    return ListFolder(SpoolRoot(), pattern);
  }
  std::string SpoolFile(const std::string& name) const { return ReadFile(JoinPath(SpoolRoot(), name)); }
};

// Text with Dropgate's date stamps ("Sun, 05 Jan 1997 09:05:07 ") shown
// as "<stamp>", so file contents can be compared byte for byte.
inline std::string WithoutStamps(const std::string& text) {
  static const std::regex stamp(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d )");
  return std::regex_replace(text, stamp, "<stamp>");
}

}  // namespace ravenpost::test
