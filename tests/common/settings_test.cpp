// The settings table: every row reaches the store under its own section
// and name and comes back into its member, for the programs it names and
// no others; a store that cannot be written names what was not stored.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "common/config.h"
#include "common/fileio.h"
#include "common/settings.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;

// Runs every row of the settings table through the store, using std::visit on the row's member
// pointer to reach the field it stands for. SetDistinct gives a row a recognisable value, a save
// or a single write puts it in the store, a load brings it back, and SameValue compares just that
// member while Shown prints it on a mismatch. The loading tests share the one object behind
// Settings() and reset it before each read; otherwise a value left over from the writing step
// would pass as one read back.
bool HasMember(const SettingDef& d) { return !std::holds_alternative<std::monostate>(d.member); }

bool SameValue(const SettingDef& d, const SettingsValues& a, const SettingsValues& b) {
  return std::visit(
      [&](auto member) {
        // Rows without a member count as equal. The test must be if constexpr, since a.*member
        // does not compile for std::monostate.
        if constexpr (std::is_same_v<decltype(member), std::monostate>) return true;
        else return a.*member == b.*member;
      },
      d.member);
}

std::string Shown(const SettingDef& d, const SettingsValues& v) {
  return std::visit(
      [&](auto member) -> std::string {
        using T = decltype(member);
        if constexpr (std::is_same_v<T, std::monostate>) return "-";
        else if constexpr (std::is_same_v<T, std::string SettingsValues::*>) return "'" + v.*member + "'";
        else return std::to_string(v.*member);
      },
      d.member);
}

// A value for row `i` that differs from its default and from every other
// row's, as the row's member holds it.
void SetDistinct(const SettingDef& d, int i, SettingsValues& v) {
  std::visit(
      [&](auto member) {
        using T = decltype(member);
        if constexpr (std::is_same_v<T, std::string SettingsValues::*>) {
          // A kFive row gets exactly five characters: row 7 becomes "+1007". Other strings differ
          // through the row's name.
          v.*member = d.kind == SettingKind::kFive ? "+" + std::to_string(1000 + i) : "value-" + std::string(d.name);
        } else if constexpr (std::is_same_v<T, bool SettingsValues::*>) {
          // A bool has just two values, so it takes the opposite of its default: "0" gives true.
          v.*member = LeadingNumber(d.defaultValue) == 0;
        } else if constexpr (!std::is_same_v<T, std::monostate>) {
          // v.*member is an lvalue, so decltype yields a reference that must be stripped before
          // the cast. Row 3 gets 1003, which also fits a 16-bit member.
          v.*member = static_cast<std::remove_reference_t<decltype(v.*member)>>(1000 + i);
        }
      },
      d.member);
}

TEST(SettingsTable, DefaultsAreTheMembersInitialValues) {
  Installation inst;
  const SettingsValues fresh{};
  int i = 0;
  for (const SettingDef& d : SettingsTable()) {
    if (!HasMember(d)) continue;
    SettingsValues read{};
    SetDistinct(d, i++, read);
    ReadIntoMember(d, read);  // nothing stored: the row's default
    EXPECT_TRUE(SameValue(d, read, fresh))
        << d.name << ": table gives " << Shown(d, read) << ", struct " << Shown(d, fresh);
  }
}

TEST(SettingsTable, NamesAreUniqueAndFoundBareOrWithTheirSection) {
  for (const SettingDef& d : SettingsTable()) {
    // Comparing addresses makes a duplicated name fail, because one look-up can return only one of
    // the two rows.
    EXPECT_EQ(FindSettingDef(d.name), &d) << d.name;
    EXPECT_EQ(FindSettingDef(UpperCase(std::string(d.section) + "/" + d.name)), &d) << d.name;
  }
  // TimeZone exists, but under General: a wrong section is not ignored.
  EXPECT_EQ(FindSettingDef("Ports/TimeZone"), nullptr);
  EXPECT_EQ(FindSettingDef("NoSuchSetting"), nullptr);
}

TEST(SettingsTable, EverySavedValueRoundTripsThroughSaveAndLoad) {
  Installation inst;
  SettingsValues wanted = Settings();
  int i = 0;
  for (const SettingDef& d : SettingsTable())
    if (d.savedByMain) SetDistinct(d, i++, wanted);
  Settings() = wanted;
  ASSERT_TRUE(SaveSettings());
  // Wiped so that only the store can supply the values compared below.
  Settings() = SettingsValues{};
  LoadSettings();
  for (const SettingDef& d : SettingsTable()) {
    if (!d.savedByMain) continue;
    EXPECT_TRUE(SameValue(d, Settings(), wanted)) << d.name << ": " << Shown(d, Settings());
    // Stored in the clear except the secrets.
    std::string stored = ReadSetting(kApplication, d.section, d.name, "");
    // Checks both directions: plain rows must match their stored text, and scrambled rows must
    // differ from it.
    EXPECT_EQ(stored == StoredText(d, wanted), d.kind != SettingKind::kScrambled) << d.name << ": " << stored;
  }
  EXPECT_EQ(ReadSetting(kApplication, "General", "GlobalPassword", "").find("value-"), std::string::npos);
}

// What `ravenpostctl set NAME VALUE` stores is what each program named by
// the row reads, and no other program reads it.
TEST(SettingsTable, EveryValueSetByNameReachesItsReadersOnly) {
  struct Reader {
    unsigned bit;
    const char* name;
    void (*read)();
  } readers[] = {{kReadByMain, "main", [] { LoadSettings(); }},
                 {kReadBySmtp, "smtp", [] { ReadServerSettings(kReadBySmtp, false); }},
                 {kReadByPop3, "pop3 reload", [] { ReadServerSettings(kReadByPop3, false); }},
                 {kReadByPop3 | kReadByPop3AtStart, "pop3 start", [] { ReadServerSettings(kReadByPop3, true); }}};
  int i = 0;
  for (const SettingDef& d : SettingsTable()) {
    if (!HasMember(d)) continue;
    // A new installation for each row keeps values stored for earlier rows out of this one.
    Installation inst;
    SettingsValues wanted{};
    SetDistinct(d, i++, wanted);
    const SettingDef* found = FindSettingDef(d.name);
    ASSERT_NE(found, nullptr) << d.name;
    ASSERT_TRUE(WriteSetting(kApplication, found->section, found->name, StoredText(d, wanted)));
    for (const Reader& r : readers) {
      Settings() = SettingsValues{};
      r.read();
      // A program not named must still see the default, which SetDistinct's value never equals.
      EXPECT_EQ(SameValue(d, Settings(), wanted), (d.readers & r.bit) != 0)
          << d.name << " read by " << r.name << ": " << Shown(d, Settings());
    }
  }
}

// An empty allowed-networks value means nobody: it must not come back as
// the default "local", while a missing one still does, and other text
// settings keep the store's blank-is-default rule.
TEST(SettingsTable, ABlankValueStaysBlankOnlyWhereItsRowSaysSo) {
  const SettingDef& networks = *FindSettingDef("SmtpAllowedNetworks");
  const SettingDef& zone = *FindSettingDef("TimeZone");
  const struct {
    const SettingDef* row;
    const char* stored;  // null: nothing stored
    const char* read;
  } cases[] = {
      {&networks, nullptr, "local"},           {&networks, "", ""}, {&networks, "  ", "  "},
      {&networks, "10.0.0.0/8", "10.0.0.0/8"}, {&zone, "", "GMT"},  {&zone, "  ", "GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row->name) + " '" + (c.stored ? c.stored : "(none)") + "'");
    Installation inst;
    if (c.stored) {
      ASSERT_TRUE(WriteSetting(kApplication, c.row->section, c.row->name, c.stored));
    }
    EXPECT_EQ(ReadRowText(*c.row), c.read);
    SettingsValues read{};
    ReadIntoMember(*c.row, read);
    EXPECT_EQ(c.row == &networks ? read.SmtpAllowedNetworks : read.TimeZone, c.read);
  }
}

TEST(SettingsTable, AStoreThatCannotBeWrittenNamesEveryValueNotStored) {
  Installation inst;
  test::WriteBytes(inst.Path("blocker"), "x");
  // "blocker" is a plain file, so no path below it can be opened or created, whatever the user's
  // rights.
  setenv("RAVENPOST_REGISTRY", inst.Path("blocker/registry.ini").c_str(), 1);
  int reloads = 0;
  SetSettingsSavedHook([&] { ++reloads; });
  SettingsSaved saved = SaveSettings();
  // The hook refers to the local counter and must be gone before that goes out of scope.
  SetSettingsSavedHook(nullptr);
  EXPECT_FALSE(saved);
  EXPECT_EQ(reloads, 1);
  std::size_t savedRows = 0;
  for (const SettingDef& d : SettingsTable()) savedRows += d.savedByMain ? 1 : 0;
  // One failed value does not end the save: each row that main saves is tried and named.
  EXPECT_EQ(saved.NotStored.size(), savedRows);
  EXPECT_EQ(saved.NotStored.front(), "Environment/ServersHidden");
  EXPECT_NE(saved.Message().find("General/TimeZone"), std::string::npos) << saved.Message();
  std::string log = test::ReadBytes(JoinPath(Settings().HostSpoolDir, "ravenpost.log"));
  EXPECT_NE(log.find("Proc:SaveSettings"), std::string::npos) << log;
  EXPECT_NE(log.find("General/TimeZone"), std::string::npos) << log;
}

}  // namespace
}  // namespace ravenpost
