// A throw-away installation for tests: a temporary InstallDir with clients
// and spool folders, a private configuration store, and the process
// settings pointed at them. Header-only; link rp_common to use it.
#pragma once

#include <cstdlib>
#include <string>

#include "common/hostdb.h"
#include "common/logs.h"
#include "common/reserved.h"
#include "common/settings.h"
#include "testsupport.h"

namespace ravenpost::test {

class Installation {
 public:
  Installation() {
    std::string registry = dir / "registry.ini";
    setenv("RAVENPOST_REGISTRY", registry.c_str(), 1);
    Settings() = SettingsValues{};
    Settings().InstallDir = dir.path();
    Settings().ClientsDir = dir / "clients";
    Settings().HostSpoolDir = dir / "spool";
    CreateFolders(Settings().ClientsDir);
    CreateFolders(Settings().HostSpoolDir);
    Process() = ProcessInfo{};
    Process().SilentMode = true;
    ReservedNameTable() = DefaultReservedNames();
    DomainTable().clear();
  }
  std::string Path(const std::string& name) const { return dir / name; }
  std::string Spool(const std::string& name) const { return JoinPath(Settings().HostSpoolDir, name); }

  TempDir dir;
};

}  // namespace ravenpost::test
