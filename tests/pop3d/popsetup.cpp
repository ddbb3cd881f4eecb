// Prepares a Pickgate installation for the program tests:
//   pop3d_setup <folder> <port> <global password> [max=N] [Section.Name=value]...
//               <account:mailname:password>...
// writes the settings into the store named by RAVENPOST_REGISTRY, creates
// the users (an empty password field means "use the global password") and
// prints each user's mailbox folder on a line of its own.
#include <cstdio>
#include <string>

#include "popfixture.h"

int main(int argc, char** argv) {
  using namespace ravenpost;
  if (argc < 4) {
    std::fprintf(stderr, "usage: pop3d_setup folder port globalpw account:mail:password...\n");
    return 2;
  }
  std::string folder = argv[1];
  Settings() = SettingsValues{};
  Settings().InstallDir = folder;
  Settings().ClientsDir = JoinPath(folder, "clients");
  Settings().HostSpoolDir = JoinPath(folder, "spool");
  CreateFolders(Settings().ClientsDir);
  CreateFolders(Settings().HostSpoolDir);
  Process().SilentMode = true;
  test::StoreSettings(static_cast<unsigned short>(std::stoi(argv[2])), argv[3]);
  for (int i = 4; i < argc; ++i) {
    std::string spec = argv[i];
    if (spec.starts_with("max=")) {
      WriteSetting(kApplication, "Application", "MaxMailFilesInBox", spec.substr(4));
      continue;
    }
    if (std::size_t eq = spec.find('='), dot = spec.find('.'); eq != std::string::npos && dot < eq) {
      WriteSetting(kApplication, spec.substr(0, dot), spec.substr(dot + 1, eq - dot - 1), spec.substr(eq + 1));
      continue;
    }
    std::size_t a = spec.find(':'), b = spec.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) return 2;
    std::string password = spec.substr(b + 1);
    std::printf("%s\n",
                test::AddUser(spec.substr(0, a), spec.substr(a + 1, b - a - 1), password, password.empty()).c_str());
  }
  return 0;
}
