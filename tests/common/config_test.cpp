// The configuration store and the settings read through it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "common/config.h"
#include "common/fileio.h"
#include "common/settings.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;

TEST(Config, MissingAndBlankValuesGiveTheDefault) {
  Installation inst;
  EXPECT_EQ(ReadSetting("Ravenpost", "General", "TimeZone", "GMT"), "GMT");
  // A value of blanks alone counts as missing, so the caller's default comes back just as it does
  // before anything is stored.
  WriteSetting("Ravenpost", "General", "TimeZone", "   ");
  EXPECT_EQ(ReadSetting("Ravenpost", "General", "TimeZone", "GMT"), "GMT");
  // Blanks around real text are part of the value: all five characters are read back, not the
  // trimmed "CET".
  WriteSetting("Ravenpost", "General", "TimeZone", " CET ");
  EXPECT_EQ(ReadSetting("Ravenpost", "General", "TimeZone", "GMT"), " CET ");
}

TEST(Config, NamesIgnoreCaseAndValuesKeepTheirBytes) {
  Installation inst;
  WriteSetting("Ravenpost", "Environment", "WindowState", "2");
  // This name differs from the one before only in case, so it must replace that entry's value and
  // not add a second entry.
  WriteSetting("Ravenpost", "Environment", "Windowstate", "1");
  EXPECT_EQ(ReadSetting("Ravenpost", "environment", "WINDOWSTATE", "0"), "1");
  // The value mixes bytes that are not valid UTF-8 with "=", ";" and brackets, which have a
  // meaning of their own in an ini file; all of them must come back unchanged.
  std::string latin1 = "p\xE4ss=w\xF6rd;[x]";
  WriteSetting("Ravenpost", "General", "Odd", latin1);
  EXPECT_EQ(ReadSetting("Ravenpost", "General", "Odd", ""), latin1);
  // One section per key, headed by the full key.
  std::string file = test::ReadBytes(RegistryPath());
  // The entry keeps the spelling of its first write, WindowState, with the value of the second, 1.
  // Since the search text joins header and entry, the entry must also stand directly below its
  // section header.
  EXPECT_NE(file.find("[SOFTWARE\\Tarvik software\\Ravenpost\\Environment]\nWindowState=1\n"), std::string::npos)
      << file;
}

TEST(Config, ValuesAreCutAtNulAndLineEndsCannotBreakTheFile) {
  Installation inst;
  // The length 5 is given because a string built from the bare literal would already end at the
  // NUL, and the store's own cut would not be tried.
  WriteSetting("Ravenpost", "General", "A", std::string("ab\0cd", 5));
  // Written raw, this value would end its line and open a section [Evil] holding C=1. Reading C
  // from that section must therefore still give the default.
  WriteSetting("Ravenpost", "General", "B", "x\r\n[Evil]\nC=1");
  EXPECT_EQ(ReadSetting("Ravenpost", "General", "A", ""), "ab");
  EXPECT_EQ(ReadSetting("Ravenpost", "Evil", "C", "none"), "none");
}

// What another user who can write the store's folder may plant there: a
// link at the old work name (followed, it overwrote the file it names) and
// at the lock (followed with O_CREAT, it made the file it names).
TEST(Config, LinksPlantedBesideTheStoreAreNeverFollowed) {
  struct Case {
    const char* linkName;
    bool victimExists;
    bool stored;  // a link at the lock refuses the write
  } cases[] = {{"registry.ini.~tmp", true, true},
               {"registry.ini.~tmp", false, true},
               {"registry.ini.lock", false, false},
               {"registry.ini.lock", true, false}};
  for (const Case& c : cases) {
    // A fresh store for each case: a value stored by an earlier one would otherwise be read back
    // where the refused write must leave "none".
    Installation inst;
    test::TempDir elsewhere;
    std::string victim = elsewhere / "root-only";
    if (c.victimExists) {
      test::WriteBytes(victim, "untouched\n");
      ::chmod(victim.c_str(), 0600);
    }
    std::string link = inst.Path(c.linkName);
    ::unlink(link.c_str());
    // symlink fails when the name is already taken, hence the unlink just before.
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(WriteSetting("Ravenpost", "General", "TimeZone", "attacker"), c.stored) << c.linkName;
    // For a target that did not exist, this shows that the write did not create it through the
    // link; for one that did, that it was not removed.
    EXPECT_EQ(test::Exists(victim), c.victimExists) << c.linkName;
    if (c.victimExists) {
      EXPECT_EQ(test::ReadBytes(victim), "untouched\n") << c.linkName;
    }
    EXPECT_EQ(ReadSetting("Ravenpost", "General", "TimeZone", "none"), c.stored ? "attacker" : "none") << c.linkName;
    // No work file is left behind.
    for (const std::string& name : ListFolder(inst.dir.path(), "registry.ini.~tmp*"))
      EXPECT_EQ(name, "registry.ini.~tmp") << c.linkName;
  }
}

TEST(Config, TheStoreIsNeverReadableByOthers) {
  Installation inst;
  // With this mask a plain create with mode 0666 would give 0644, readable by others, so the 0600
  // below must come from the store's own code. The mask belongs to the whole process and is put
  // back at the end.
  mode_t given = ::umask(022);
  WriteSetting("Ravenpost", "General", "TimeZone", "CET");
  struct stat st {};
  ASSERT_EQ(::stat(RegistryPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // An older store open to all loses only what others could do.
  ::chmod(RegistryPath().c_str(), 0664);
  WriteSetting("Ravenpost", "General", "TimeZone", "GMT");
  ASSERT_EQ(::stat(RegistryPath().c_str(), &st), 0);
  // 0664 becomes 0660: the rights of owner and group stay as they were, and only the last digit is
  // cleared.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  ::umask(given);
}

// A file written whole keeps the mode and, for root, the owner of the file
// it replaces: set on the new file's descriptor, before it takes the name.
TEST(FileIo, WriteFileAtomicKeepsModeAndOwner) {
  test::TempDir dir;
  std::string path = dir / "SCHEDULE.DB2";
  test::WriteBytes(path, "old");
  ::chmod(path.c_str(), 0640);
  // Only root may give a file to another user, so the owner is set and checked only when the test
  // runs as root.
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  WriteFileAtomic(path, "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Under a usual mask of 022 a plain new file would have 0644, so 0640 tells that the mode was
  // taken over from the replaced file.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
  }
  EXPECT_EQ(test::ReadBytes(path), "new");
  // An explicit mode wins; a folder in the file's place is no file to replace.
  WriteFileAtomic(path, "newer", false, {0600});
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  CreateFolder(dir / "FOLDER.DB2");
  EXPECT_THROW(WriteFileAtomic(dir / "FOLDER.DB2", "x"), FileError);
  // Neither the two writes that succeeded nor the one that threw may leave a temporary file in the
  // folder.
  EXPECT_EQ(ListFolder(dir.path(), "*~tmp*"), std::vector<std::string>{});
}

// The run folder's name in a shared place (/tmp) can be taken first by
// anyone: a folder there that is not ours with mode 0700 is refused, the
// installation's own "run" serves, and the refusal is logged once.
TEST(Config, ATakenRunFolderFallsBackToTheInstallation) {
  Installation inst;
  test::TempDir shared;
  // PrivateRunFolder puts its folder below the one this variable names, so the test can take over
  // that place without touching a real run folder.
  setenv("XDG_RUNTIME_DIR", shared.path().c_str(), 1);
  std::string usual = PrivateRunFolder();
  // rfind with position 0 looks only at the start of the text, so this asks whether the path
  // begins with the shared folder.
  ASSERT_EQ(usual.rfind(shared.path(), 0), 0u) << usual;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> take;
  } cases[] = {
      {"open to others", [](const std::string& f) { ::chmod(f.c_str(), 0755); }},
      {"a link to our own folder",
       [&](const std::string& f) {
         ::rmdir(f.c_str());
         ::symlink(inst.Path("spool").c_str(), f.c_str());
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from a folder that would be accepted, our own with mode 0700, so that only
    // the change made by `take` can cause the refusal.
    test::RemoveTree(usual);
    ASSERT_EQ(::mkdir(usual.c_str(), 0700), 0);
    c.take(usual);
    // As root, the opened folder is also given to another user, so both its owner and its mode are
    // wrong.
    if (::geteuid() == 0 && std::string(c.what) == "open to others") {
      ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
    }
    std::string used = PrivateRunFolder();
    EXPECT_EQ(used, inst.Path("run")) << c.what;
    struct stat st {};
    // lstat does not follow links: if "run" were itself a link, its own mode would be seen here
    // and not that of its target.
    ASSERT_EQ(::lstat(used.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  std::string log = test::ReadBytes(inst.Spool("events.log"));
  EXPECT_NE(
      log.find("Run folder " + usual + " refused (it must be ours, mode 0700, not a link): using " + inst.Path("run")),
      std::string::npos)
      << log;
  // The second search starts one character after the first hit. Both cases refuse the same path,
  // yet only one line may be found.
  EXPECT_EQ(log.find("Run folder", log.find("Run folder") + 1), std::string::npos) << "logged once: " << log;
  ::unlink(usual.c_str());
  // The environment is shared by the whole process; left set, the variable would lead later tests
  // to this test's folder.
  unsetenv("XDG_RUNTIME_DIR");
}

// The number is read from the start, after any blanks and a sign, and ends at the first character
// that does not belong to it: "1 2" gives 1. Text without a leading number gives 0 and is no
// error.
TEST(Config, LeadingNumbers) {
  struct Case {
    const char* text;
    long long value;
  } cases[] = {{"25", 25}, {"25x", 25}, {"abc", 0}, {"  -7", -7}, {"", 0}, {"+3", 3}, {"1 2", 1}};
  for (const Case& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.value) << c.text;
  // 40000 is above 32767, the highest signed 16-bit value; such a number is refused, not wrapped
  // to a negative one.
  EXPECT_THROW(LeadingNumber16("40000"), FileError);
  try {
    // One below the lowest signed 16-bit value, -32768.
    LeadingNumber16("-32769");
  } catch (const FileError& e) {
    EXPECT_EQ(e.number(), kErrOverflow);
  }
}

TEST(Settings, LoadAppliesTheStoreRules) {
  Installation inst;
  // Loading reads the leading number, so the "x" is dropped and the port becomes 25.
  WriteSetting("Ravenpost", "Ports", "SmtpPort", "25x");
  WriteSetting("Ravenpost", "Ports", "POP3Port", "50110");
  WriteSetting("Ravenpost", "General", "LocalDifferential", "+1");
  // Any number but 0 is meant to read as true, so 2 is tried here and not the 1 that SaveSettings
  // writes.
  WriteSetting("Ravenpost", "Environment", "ServersHidden", "2");
  WriteSetting("Ravenpost", "General", "TimeZone", "   ");
  LoadSettings();
  EXPECT_EQ(Settings().SmtpPort, 25);
  EXPECT_EQ(Settings().POP3Port, 50110);  // ports use the full 16-bit range
  // The text is padded with blanks to five characters, so code comparing this setting must reckon
  // with them.
  EXPECT_EQ(Settings().LocalDifferential, "+1   ");
  EXPECT_TRUE(Settings().ServersHidden);
  EXPECT_EQ(Settings().TimeZone, "GMT");
  // Storing single settings does not clear this flag; in the save test below it is false once
  // SaveSettings has run and the settings are loaded again.
  EXPECT_TRUE(Settings().NewInstallation);
  EXPECT_TRUE(Settings().ScheduleActive);
}

// A hand-edited value out of its row's range is told once in events.log
// and read as the default; every other value is still read, at every load.
TEST(Settings, AValueOutOfRangeIsToldOnceAndReadAsItsDefault) {
  Installation inst;
  WriteSetting("Ravenpost", "Application", "HostSpoolDir", Settings().HostSpoolDir);
  // `read` is the default expected in place of the stored text. -3000000000 does not even fit 32
  // bits, so the range check has to see the number before it is narrowed.
  struct Case {
    const char* section;
    const char* name;
    const char* stored;
    long long read;
  } cases[] = {{"Ports", "SmtpPort", "99999", 25},
               {"Ports", "POP3Port", "-1", 110},
               {"General", "UucpMaxResend", "99999", 500},
               {"General", "UucpTimeout", "-3000000000", 12},
               {"General", "UucpMaxReceiveMB", "-1", 100}};
  for (const Case& c : cases) WriteSetting("Ravenpost", c.section, c.name, c.stored);
  WriteSetting("Ravenpost", "General", "TimeZone", "CET");
  // Loading twice shows both halves of the rule: the defaults must be read each time, while the
  // messages counted below may not double.
  for (int load = 0; load < 2; ++load) {
    ASSERT_NO_THROW(LoadSettings());
    const SettingsValues& s = Settings();
    // Matched with `cases` by index, so a new row there needs its setting at the same place here.
    const long long read[] = {s.SmtpPort, s.POP3Port, s.UucpMaxResend, s.UucpTimeout, s.UucpMaxReceiveMB};
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(read[i], cases[i].read) << cases[i].name;
    EXPECT_EQ(s.TimeZone, "CET");
  }
  const std::string log = test::ReadBytes(inst.Spool("events.log"));
  auto CountOf = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(CountOf(log, "Setting Ports/SmtpPort: the stored value 99999 is outside 0 to 65535 and is read as 25"), 1u)
      << log;
  for (const Case& c : cases)
    EXPECT_EQ(CountOf(log, std::string("Setting ") + c.section + "/" + c.name + ":"), 1u) << c.name;
}

TEST(Settings, WhatMayBeStoredAsTypedNamesTheSettingAndItsLimit) {
  // Typed text is held to stricter rules than stored text. "25x" loads as 25 but is refused here,
  // and 0 lies inside the 0 to 65535 allowed for a stored SmtpPort but below the 1 asked for here.
  // MailLogging takes -1 as well as 0 and 1.
  struct Case {
    const char* name;
    const char* text;
    const char* refusal;  // empty: taken
  } cases[] = {
      {"SmtpPort", "99999", "The 'SmtpPort' must be a whole number from 1 to 65535!"},
      {"SmtpPort", "", "The 'SmtpPort' must be a whole number from 1 to 65535!"},
      {"SmtpPort", "25x", "The 'SmtpPort' must be a whole number from 1 to 65535!"},
      {"SmtpPort", "0", "The 'SmtpPort' must be a whole number from 1 to 65535!"},
      {"SmtpPort", "65535", ""},
      {"UucpMaxResend", "32768", "The 'UucpMaxResend' must be a whole number from -32768 to 32767!"},
      {"ServerIdleTimeout", "86401", "The 'ServerIdleTimeout' must be a whole number from 1 to 86400!"},
      {"UucpMaxReceiveMB", "-1", "The 'UucpMaxReceiveMB' must be a whole number from 0 to 2147483647!"},
      {"MailLogging", "on", "The 'MailLogging' must be a whole number: 0 for off, 1 for on!"},
      {"MailLogging", "-1", ""},
      {"TimeZone", "CET", ""},
      {"TimeZone", "C\nET", "The 'TimeZone' may not hold control characters!"},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    // The definition is dereferenced at once, so each row must name a setting that FindSettingDef
    // knows.
    EXPECT_EQ(CheckSettingText(*FindSettingDef(c.name), text), c.refusal) << c.name << " " << c.text;
  }
}

TEST(Settings, SaveWritesEveryValueAndCallsTheReloadSeam) {
  Installation inst;
  int reloads = 0;
  SetSettingsSavedHook([&] { ++reloads; });
  Settings().GlobalPassword = "secret";
  Settings().LocalDifferential = "+1";
  Settings().ServersHidden = true;
  SaveSettings();
  // The hook holds a reference to the local `reloads`, so it is removed before that variable goes
  // out of scope; a later save would otherwise write to it.
  SetSettingsSavedHook(nullptr);
  // One call for the whole save, not one per setting written.
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(ReadSetting("Ravenpost", "General", "LocalDifferential", ""), "+1   ");
  EXPECT_EQ(ReadSetting("Ravenpost", "Environment", "ServersHidden", ""), "1");
  std::string stored = ReadSetting("Ravenpost", "General", "GlobalPassword", "");
  EXPECT_NE(stored, "secret");
  // The password is stored in a changed form of 14 characters: two, plus two for each of its six
  // letters.
  EXPECT_EQ(stored.size(), 2u + 2 * 6);
  // Emptied in memory first, so the value found after the load can only have been restored from
  // its stored form.
  Settings().GlobalPassword.clear();
  LoadSettings();
  EXPECT_EQ(Settings().GlobalPassword, "secret");
  EXPECT_FALSE(Settings().NewInstallation);
}

}  // namespace
}  // namespace ravenpost
