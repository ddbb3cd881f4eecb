// The configuration store and the settings read through it.
#include <gtest/gtest.h>

#include "common/config.h"
#include "common/fileio.h"
#include "common/settings.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;

// A value made of blanks only counts as missing, but a value with other text comes back untouched.
// "   " therefore gives GMT, while " CET " keeps both its blanks: the blank test must not trim
// what is returned.
TEST(Config, MissingAndBlankValuesGiveTheDefault) {
  Installation inst;
  EXPECT_EQ(ReadSetting("Ravenpost", "General", "TimeZone", "GMT"), "GMT");
  WriteSetting("Ravenpost", "General", "TimeZone", "   ");
  EXPECT_EQ(ReadSetting("Ravenpost", "General", "TimeZone", "GMT"), "GMT");
  WriteSetting("Ravenpost", "General", "TimeZone", " CET ");
  EXPECT_EQ(ReadSetting("Ravenpost", "General", "TimeZone", "GMT"), " CET ");
}

TEST(Config, NamesIgnoreCaseAndValuesKeepTheirBytes) {
  Installation inst;
  WriteSetting("Ravenpost", "Environment", "WindowState", "2");
  // This name differs from the one above only in the case of one letter, so the write must replace
  // the value instead of adding a second key. The file keeps the spelling that came first, which
  // is why WindowState=1 is searched for below.
  WriteSetting("Ravenpost", "Environment", "Windowstate", "1");
  EXPECT_EQ(ReadSetting("Ravenpost", "environment", "WINDOWSTATE", "0"), "1");
  // The value holds the characters that shape the file itself (=, ;, [ and ]) and two bytes above
  // 0x7F. It must come back byte for byte, so a reader may not split at a later = or cut at the
  // semicolon.
  std::string latin1 = "p\xE4ss=w\xF6rd;[x]";
  WriteSetting("Ravenpost", "General", "Odd", latin1);
  EXPECT_EQ(ReadSetting("Ravenpost", "General", "Odd", ""), latin1);
  // One section per key, headed by the full key.
  std::string file = test::ReadBytes(RegistryPath());
  // The search text runs from the heading into the key line, so it also fixes LF as the line end
  // and WindowState as the first key of its section.
  EXPECT_NE(file.find("[SOFTWARE\\Tarvik software\\Ravenpost\\Environment]\nWindowState=1\n"), std::string::npos)
      << file;
}

TEST(Config, ValuesAreCutAtNulAndLineEndsCannotBreakTheFile) {
  Installation inst;
  // The length 5 is needed, since a string built from the literal alone would already end at the
  // NUL and the cut made by the store would go untested.
  WriteSetting("Ravenpost", "General", "A", std::string("ab\0cd", 5));
  WriteSetting("Ravenpost", "General", "B", "x\r\n[Evil]\nC=1");
  EXPECT_EQ(ReadSetting("Ravenpost", "General", "A", ""), "ab");
  EXPECT_EQ(ReadSetting("Ravenpost", "Evil", "C", "none"), "none");
}

// Leading blanks are skipped, a sign is accepted, and reading stops at the first character that is
// no digit: "1 2" gives 1. Text without leading digits gives 0 and is no error.
TEST(Config, LeadingNumbers) {
  struct Case {
    const char* text;
    long long value;
  } cases[] = {{"25", 25}, {"25x", 25}, {"abc", 0}, {"  -7", -7}, {"", 0}, {"+3", 3}, {"1 2", 1}};
  for (const Case& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.value) << c.text;
  // The 16-bit form is signed and refuses a value out of range instead of wrapping it: 40000 lies
  // above 32767, and -32769 is one below the lowest value.
  EXPECT_THROW(LeadingNumber16("40000"), FileError);
  try {
    LeadingNumber16("-32769");
  } catch (const FileError& e) {
    EXPECT_EQ(e.number(), kErrOverflow);
  }
}

TEST(Settings, LoadAppliesTheStoreRules) {
  Installation inst;
  WriteSetting("Ravenpost", "Ports", "SmtpPort", "25x");
  WriteSetting("Ravenpost", "Ports", "POP3Port", "50110");
  WriteSetting("Ravenpost", "General", "LocalDifferential", "+1");
  // A switch is on for a number other than 1 too, here 2.
  WriteSetting("Ravenpost", "Environment", "ServersHidden", "2");
  WriteSetting("Ravenpost", "General", "TimeZone", "   ");
  LoadSettings();
  EXPECT_EQ(Settings().SmtpPort, 25);
  EXPECT_EQ(Settings().POP3Port, 50110);  // ports use the full 16-bit range
  // The text is padded with blanks to five characters, "+1" plus three; the save test expects the
  // same form in the store.
  EXPECT_EQ(Settings().LocalDifferential, "+1   ");
  EXPECT_TRUE(Settings().ServersHidden);
  EXPECT_EQ(Settings().TimeZone, "GMT");
  EXPECT_TRUE(Settings().NewInstallation);
  EXPECT_TRUE(Settings().ScheduleActive);

  // 99999 fits no 16-bit field, signed or unsigned, and the error leaves LoadSettings instead of
  // being replaced by a default.
  WriteSetting("Ravenpost", "General", "UucpMaxResend", "99999");
  EXPECT_THROW(LoadSettings(), FileError);
}

TEST(Settings, SaveWritesEveryValueAndCallsTheReloadSeam) {
  Installation inst;
  int reloads = 0;
  SetSettingsSavedHook([&] { ++reloads; });
  Settings().GlobalPassword = "secret";
  Settings().LocalDifferential = "+1";
  Settings().ServersHidden = true;
  SaveSettings();
  // The hook holds a reference to the local counter, so it is taken out before the test ends.
  SetSettingsSavedHook(nullptr);
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(ReadSetting("Ravenpost", "General", "LocalDifferential", ""), "+1   ");
  EXPECT_EQ(ReadSetting("Ravenpost", "Environment", "ServersHidden", ""), "1");
  std::string stored = ReadSetting("Ravenpost", "General", "GlobalPassword", "");
  EXPECT_NE(stored, "secret");
  // Two hex digits for the start byte and two for each of the six characters of the password make
  // 14.
  EXPECT_EQ(stored.size(), 2u + 2 * 6);
  // Clearing the field first makes sure that the password compared below was read from the store
  // and unscrambled.
  Settings().GlobalPassword.clear();
  LoadSettings();
  EXPECT_EQ(Settings().GlobalPassword, "secret");
  EXPECT_FALSE(Settings().NewInstallation);
}

}  // namespace
}  // namespace ravenpost
