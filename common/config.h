// The configuration store shared by the three programs.
//
// One INI-style text file: a section per key (the full key
// "SOFTWARE\Tarvik software\<application>\<section>"), "Name=Value" lines,
// names matched ignoring case, values kept byte for byte. Readers open,
// read and close per call; writers lock a companion lock file, write a new
// file and rename it over the old one, so a reader sees the old or the new
// store, never half of one.
#pragma once

#include <string>
#include <string_view>

namespace ravenpost {

inline constexpr const char* kRootKey = "SOFTWARE\\Tarvik software";
inline constexpr const char* kApplication = "Ravenpost";

// $RAVENPOST_REGISTRY, else $XDG_CONFIG_HOME/ravenpost/registry.ini, else
// ~/.config/ravenpost/registry.ini.
std::string RegistryPath();

// The private folder (0700, ours, not a link) of this installation's
// run-time files: link sockets, locks, the main program's pid. Named from
// the store's path so two installations never meet; empty when it cannot
// be made safe. A folder by that name that is not ours with mode 0700 is
// refused (logged once) and "run" in the installation folder used instead.
std::string PrivateRunFolder();
// The run folder inside the installation when the usual one is taken.
inline constexpr const char* kRunFolderName = "run";
// The store keeps at most these of its mode bits: no one else reads it.
inline constexpr unsigned kStoreModeBits = 0660;

// `ReadSetting`: the stored text, or `defaultValue` when the value is
// missing or blank. Cut at the first NUL; inner and outer blanks kept.
std::string ReadSetting(std::string_view application, std::string_view section, std::string_view name,
                        std::string_view defaultValue);
// The same, but a value stored blank is read as stored: only a missing
// value gives the default (for settings where empty means something).
std::string ReadSettingBlankKept(std::string_view application, std::string_view section, std::string_view name,
                                 std::string_view defaultValue);
// `WriteSetting`: stores the value (creating file, section and name as
// needed). Returns false when the store could not be written; CR and LF,
// which the file form cannot carry, are stored as blanks.
bool WriteSetting(std::string_view application, std::string_view section, std::string_view name,
                  std::string_view value);

// The leading number of a text the way settings and record fields read it:
// blanks skipped, an optional sign, digits; no number gives 0.
long long LeadingNumber(std::string_view text);
// LeadingNumber as a 16-bit value; throws FileError(6, "Overflow") when it
// does not fit.
short LeadingNumber16(std::string_view text);

}  // namespace ravenpost
