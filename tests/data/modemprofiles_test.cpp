// MODEMS.DAT: the builder's bytes against the record layout, the shipped
// file, the loader on sound and damaged files, and a profile chosen for a
// host.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/modemprofiles.h"
#include "common/records.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;
using test::ReadBytes;
using test::WriteBytes;

// Builds modem files byte by byte and holds them against the builder, the loader and the host
// record. Le16, Le32 and Pad make the fields, low byte first or filled with blanks, and Record
// joins them into one entry. A file is a four-byte record count followed by the records, and each
// record links to the next one of its make. The later tests load such a file, apply a profile to a
// HostRecord and look for flow-control commands in the modem strings.
std::string Le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// Gives four bytes, low byte first: 447 becomes BF 01 00 00, and -1 becomes four FF bytes, which
// the damaged-file cases use as a count.
std::string Le32(std::int64_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// The text may not be longer than the width: the subtraction is unsigned and would wrap to a huge
// count.
std::string Pad(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); }

// A record written out field by field at the offsets of the layout.
std::string Record(int deleted, int next, int id, const std::string& make, const std::string& model,
                   const std::string& init, const std::string& attention, const std::string& hangup,
                   const std::string& reset, const std::string& answer, const std::string& dial,
                   const std::string& busy, int speed, const std::string& connect) {
  // Two bytes for the deleted mark, then the link and the record number with four each, so the
  // make starts at offset 10, the model at 35, the init string at 75 and the speed at 403.
  std::string r = Le16(deleted) + Le32(next) + Le32(id) + Pad(make, 25) + Pad(model, 40) + Pad(init, 128) +
                  Pad(attention, 30) + Pad(hangup, 50) + Pad(reset, 30) + Pad(answer, 30) + Pad(dial, 30) +
                  Pad(busy, 30) + Le32(speed) + Pad(connect, 40);
  // The sum of the widths: 10 for the leading numbers, 193 for make, model and init, 200 for the
  // six command fields and 44 for speed and connect text.
  EXPECT_EQ(r.size(), 447u);
  return r;
}

// Returns 0 when the builder succeeded. Its error output goes to a file beside the output, named
// with ".err", where the tests read the message. The quotes keep paths with blanks whole, so a
// path must not hold a single quote itself.
int RunBuilder(const std::string& source, const std::string& output) {
  std::string command = std::string(RP_MODEMDAT) + " '" + source + "' '" + output + "' 2>'" + output + ".err'";
  return std::system(command.c_str());
}

TEST(ModemFile, BuilderWritesTheRecordLayout) {
  Installation inst;
  // The source mixes line ends: the second block uses CR LF and the others a plain LF, and both
  // must read the same.
  WriteBytes(inst.Path("modems.txt"),
             "# two makes, interleaved\n"
             "make Acme\nmodel Fast 1\nspeed 57600\ninit AT&F^M\nattention AT\nhangup ATH0^M\nreset ATZ0^M\n"
             "answer ATA^M\ndial ATDP\nbusy BUSY\nconnect CONNECT 57600\n"
             "\n"
             "make Other\r\nmodel Slow\r\n\r\n"
             "make acme\nmodel Fast 2\n");
  ASSERT_EQ(RunBuilder(inst.Path("modems.txt"), inst.Path("MODEMS.DAT")), 0) << ReadBytes(inst.Path("MODEMS.DAT.err"));
  std::string expected = Le32(3);
  // The link 3 is a record number counted from 1. It joins "Acme" to "acme" past the other make,
  // so makes match without regard to case while each record keeps its own spelling. "^M" stays two
  // characters in the file.
  expected += Record(0, 3, 1, "Acme", "Fast 1", "AT&F^M", "AT", "ATH0^M", "ATZ0^M", "ATA^M", "ATDP", "BUSY", 57600,
                     "CONNECT 57600");
  // Fields the source leaves out become blanks, the speed becomes 0, and a link of 0 ends the
  // chain.
  expected += Record(0, 0, 2, "Other", "Slow", "", "", "", "", "", "", "", 0, "");
  expected += Record(0, 0, 3, "acme", "Fast 2", "", "", "", "", "", "", "", 0, "");
  EXPECT_EQ(ReadBytes(inst.Path("MODEMS.DAT")), expected);
}

TEST(ModemFile, BuilderRefusesWhatAHostCannotHold) {
  Installation inst;
  // "AT" and 59 more characters make 61, the shortest init string that is refused.
  const std::string longInit = "init AT" + std::string(59, 'X') + "\n";  // 61 > the host's 60
  // Each source breaks one rule. The last repeats a make and model in other letter case, which
  // still counts as the same modem.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"make A\nmodel B\n" + longInit, "init is longer than 60"},
      {"make A\nmodel B\nvolume 3\n", "unknown field: volume"},
      {"make A\nmodel B\nspeed fast\n", "speed takes a number"},
      {"model B\n", "needs a make and a model"},
      {"make A\nmodel B\n\nmake a\nmodel b\n", "there twice"},
  };
  for (const auto& [source, message] : cases) {
    WriteBytes(inst.Path("bad.txt"), source);
    EXPECT_NE(RunBuilder(inst.Path("bad.txt"), inst.Path("BAD.DAT")), 0) << source;
    EXPECT_NE(ReadBytes(inst.Path("BAD.DAT.err")).find(message), std::string::npos) << source;
    // A refused source leaves no output file. The cases share one output name, so a file left by
    // one would show here.
    EXPECT_FALSE(FileExists(inst.Path("BAD.DAT"))) << source;
  }
}

TEST(ModemFile, ShippedFileHoldsTheTableOfTheSource) {
  std::string bytes = ReadBytes(RP_MODEM_FILE);
  // The count needs four bytes, so a shorter file stops the test before they are read.
  ASSERT_GE(bytes.size(), 4u);
  // The count is taken from the raw bytes, which gives the loader's result something independent
  // to be measured against.
  const std::int64_t count = FieldBuffer(bytes.substr(0, 4)).Int32(0);
  EXPECT_EQ(bytes.size(), 4 + count * 447);
  ModemProfiles p = LoadModemProfiles(RP_MODEM_FILE);
  EXPECT_EQ(p.Error, "");
  ASSERT_EQ(static_cast<std::int64_t>(p.Records.size()), count);
  // Every record of the source is listed under its make, and every field
  // read back matches the source's text.
  std::string source = ReadBytes(RP_MODEM_SOURCE);
  std::size_t listed = 0;
  for (const std::string& make : p.MakeNames()) listed += p.Models(make).size();
  // Models are found through the links, so equal totals show that no record is left out of its
  // make's chain.
  EXPECT_EQ(listed, p.Records.size());
  for (const ModemProfile& r : p.Records) {
    // The search text includes the blanks that line up the values in the source: labels fill nine
    // characters. Changing that spacing in the source makes this search fail.
    EXPECT_NE(source.find("make     " + r.Make + "\nmodel    " + r.Model + "\n"), std::string::npos) << r.Model;
    EXPECT_NE(source.find("init     " + r.InitString + "\n"), std::string::npos) << r.Model;
    EXPECT_GT(r.MaxSpeed, 0) << r.Model;
  }
  EXPECT_EQ(p.MakeNames().front(), "Generic");
  EXPECT_NE(p.Find("Generic", "Hayes compatible 2400"), nullptr);
}

// A file of five records: Acme twice (linked), Best, a deleted Acme
// record in between, Acme again reached only by its link.
std::string FixtureFile() {
  std::string f = Le32(5);
  // The links run 1, 4, 5, then 0. They pass over record 3, which is deleted, and cross two other
  // spellings of the make.
  f += Record(0, 4, 1, "Acme", "Zeta", "ATZETA^M", "AT", "", "", "", "", "", 9600, "");
  // This model has the same name as Acme's first one, so a search by model alone would find the
  // wrong record.
  f += Record(0, 0, 2, "Best", "Zeta", "ATBEST^M", "", "", "", "", "", "BUSY!", 2400, "CARRIER");
  f += Record(-1, 0, 3, "Acme", "Gone", "", "", "", "", "", "", "", 0, "");
  f += Record(0, 5, 4, "acme", "Alpha", "", "", "", "", "", "", "", 0, "");
  f += Record(0, 0, 5, "ACME", "Mid", "", "", "", "", "", "", "", 14400, "");
  return f;
}

TEST(ModemFile, LoaderListsMakesOnceAndModelsAlongTheChain) {
  Installation inst;
  WriteBytes(inst.Path("MODEMS.DAT"), FixtureFile());
  ModemProfiles p = LoadModemProfiles(inst.Path("MODEMS.DAT"));
  ASSERT_EQ(p.Error, "");
  // Three spellings give one make, shown as its first record writes it.
  EXPECT_EQ(p.MakeNames(), (std::vector<std::string>{"Acme", "Best"}));
  // The chain runs Zeta, Alpha, Mid, but the list comes back sorted.
  EXPECT_EQ(p.Models("ACME"), (std::vector<std::string>{"Alpha", "Mid", "Zeta"}));
  EXPECT_EQ(p.Models("best"), (std::vector<std::string>{"Zeta"}));
  EXPECT_EQ(p.Models("None"), std::vector<std::string>{});
  EXPECT_EQ(p.MakePosition("best"), 1);
  // Positions count from 0 in the sorted list, so Zeta is 2 although its record comes first in the
  // file.
  EXPECT_EQ(p.ModelPosition("Acme", "Zeta"), 2);
  EXPECT_EQ(p.Find("Acme", "Gone"), nullptr);
}

TEST(ModemFile, DamagedFilesGiveAnErrorAndNoMakes) {
  Installation inst;
  const std::string path = inst.Path("MODEMS.DAT");
  const std::string sound = FixtureFile();
  // The sound file has 4 + 5 * 447 = 2239 bytes. One byte less leaves 2234 after the count, which
  // holds 4 whole records. The count of 2147483647 is reported against the limit of 10000, not
  // against the records present.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {sound.substr(0, 3), "MODEMS.DAT is damaged: 3 bytes, no record count"},
      {sound.substr(0, sound.size() - 1), "MODEMS.DAT is damaged: it counts 5 records but holds 4"},
      {Le32(-1) + sound.substr(4), "MODEMS.DAT is damaged: it counts -1 records but holds 5"},
      {Le32(0x7FFFFFFF) + sound.substr(4), "MODEMS.DAT is damaged: it counts 2147483647 records, more than 10000"},
      {Le32(9) + sound.substr(4), "MODEMS.DAT is damaged: it counts 9 records but holds 5"},
  };
  for (const auto& [bytes, error] : cases) {
    WriteBytes(path, bytes);
    ModemProfiles p = LoadModemProfiles(path);
    EXPECT_EQ(p.Error, error);
    // An error leaves nothing half loaded: makes and records are both empty, even where whole
    // records were present.
    EXPECT_TRUE(p.Makes.empty());
    EXPECT_TRUE(p.Records.empty());
  }
  // Links that point back or out of the file end the list, never loop.
  std::string looped = Le32(3) + Record(0, 2, 1, "Acme", "One", "", "", "", "", "", "", "", 0, "") +
                       Record(0, 1, 2, "Acme", "Two", "", "", "", "", "", "", "", 0, "") +
                       Record(0, 99, 3, "Best", "Three", "", "", "", "", "", "", "", 0, "");
  WriteBytes(path, looped);
  ModemProfiles p = LoadModemProfiles(path);
  // Records 1 and 2 point at each other. Each is listed once and the walk stops on coming back.
  EXPECT_EQ(p.Models("Acme"), (std::vector<std::string>{"One", "Two"}));
  // Link 99 lies beyond the three records, so the list ends with the model already found.
  EXPECT_EQ(p.Models("Best"), std::vector<std::string>{"Three"});

  EXPECT_EQ(LoadModemProfiles(inst.Path("NONE.DAT")).Error, "Cannot find MODEMS.DAT (" + inst.Path("NONE.DAT") + ")");
  WriteBytes(path, "");
  // An empty file is no error, unlike one of 3 bytes, but loading has a side effect: it removes
  // the file.
  EXPECT_EQ(LoadModemProfiles(path).Error, "");
  EXPECT_FALSE(FileExists(path));  // an empty file is deleted
}

TEST(ModemProfile, ChoosingAProfileFillsTheHost) {
  Installation inst;
  WriteBytes(inst.Path("MODEMS.DAT"), FixtureFile());
  ModemProfiles p = LoadModemProfiles(inst.Path("MODEMS.DAT"));
  HostRecord h;
  h.PhoneNumber = "555 0100";
  ASSERT_TRUE(ApplyModemProfile(p, "Best", "Zeta", h));
  // Best's own record, though Acme's "Zeta" comes first in the file.
  EXPECT_EQ(h.ModemMake, "Best");
  EXPECT_EQ(h.ModemModel, "Zeta");
  EXPECT_EQ(h.ModemMaxSpeed, 2400);
  EXPECT_EQ(h.InitString, "ATBEST^M");
  EXPECT_EQ(h.ConnectResponse, "CARRIER");
  EXPECT_EQ(h.BusyResponse, "BUSY!");
  // Empty fields of the profile give the defaults.
  EXPECT_EQ(h.AttentionCommand, "AT");
  EXPECT_EQ(h.HangUpCommand, "ATH^M");
  EXPECT_EQ(h.ResetCommand, "ATZ^M");
  EXPECT_EQ(h.AnswerCommand, "ATA^M");
  EXPECT_EQ(h.DialPrefix, "ATDT");
  // The host also keeps the positions in the lists: Best is the second make, and Zeta is the first
  // of Best's models.
  EXPECT_EQ(h.ModemMakeIndex, 1);
  EXPECT_EQ(h.ModemModelIndex, 0);
  EXPECT_EQ(h.PhoneNumber, "555 0100");

  // The second choice replaces all that the first one set: the init string goes from "ATBEST^M" to
  // the default, as this record has none.
  ASSERT_TRUE(ApplyModemProfile(p, "acme", "mid", h));
  // The make comes from the chosen record, so it is "ACME" here while the list of makes shows
  // "Acme".
  EXPECT_EQ(h.ModemMake, "ACME");
  EXPECT_EQ(h.ModemModel, "Mid");
  EXPECT_EQ(h.ModemMaxSpeed, 14400);
  EXPECT_EQ(h.InitString, "AT^M");
  EXPECT_EQ(h.ConnectResponse, "CONNECT");
  EXPECT_EQ(h.BusyResponse, "BUSY");
  EXPECT_EQ(h.ModemMakeIndex, 0);
  EXPECT_EQ(h.ModemModelIndex, 1);

  // Comparing the encoded records covers every stored field at once: a profile that is not found
  // must leave the host untouched.
  HostRecord before = h;
  EXPECT_FALSE(ApplyModemProfile(p, "Acme", "Gone", h));
  EXPECT_EQ(h.Encode(), before.Encode());
  // The chosen fields reach the host file at their offsets.
  FieldBuffer stored(h.Encode());
  EXPECT_EQ(stored.Raw(1584, 30), Pad("ACME", 30));
  // The host gives the init string 60 characters where the modem record has 128, which is why the
  // builder refuses 61.
  EXPECT_EQ(stored.Raw(1674, 60), Pad("AT^M", 60));
  EXPECT_EQ(stored.Int32(1916), 14400);
  EXPECT_EQ(stored.Int16(1580), 0);
  EXPECT_EQ(stored.Int16(1582), 1);
}

// The port's flow control comes from what the modem is told: the last
// flow-control command counts, and &F1 only means hardware flow control on
// a U.S. Robotics modem.
TEST(ModemFlowControl, FromTheModemStrings) {
  // The commands may hold several lines joined by "^M", as in "ATZ^MAT&F1E1V1Q0X4&C1&D2^M", and a
  // command after the first "^M" counts too. "AT&" covers a string that ends right after the
  // ampersand.
  struct Case {
    const char* make;
    const char* commands;
    bool hardware;
  } cases[] = {
      {"Rockwell", "AT&FE1V1Q0X4&C1&D2&K3^M", true},
      {"Generic", "at&k3^M", true},
      {"Generic", "AT\\Q3^M", true},
      {"ZyXEL", "AT&FE1&H3^M", true},
      {"U.S. Robotics", "ATZ^MAT&F1E1V1Q0X4&C1&D2^M", true},
      {"U.S. Robotics", "AT&F1&H0^M", false},  // the later command wins
      {"U.S. Robotics", "AT&F0^M", false},
      {"Generic", "AT&F1E1^M", false},  // another make's factory profile 1
      {"Generic", "AT&K3&K0^M", false},
      {"Generic", "AT&K4^M", false},  // XON/XOFF is not the port's RTS/CTS
      {"Generic", "ATE1V1Q0X4&C1&D2^M", false},
      {"Generic", "AT&", false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AsksHardwareFlowControl(c.make, c.commands), c.hardware) << c.commands;

  // The shipped profiles that tell the modem to use RTS/CTS.
  ModemProfiles p = LoadModemProfiles(RP_MODEM_FILE);
  // The names are collected make by make along each chain and compared as a list, so their order
  // matters as well as which profiles qualify.
  std::vector<std::string> hardware;
  for (const std::string& make : p.MakeNames())
    for (const ModemProfile* r : p.Chain(make))
      if (AsksHardwareFlowControl(*r)) hardware.push_back(make + "/" + r->Model);
  // clang-format off
  const std::vector<std::string> expected = {
      "Hayes/Optima 288 V.34", "Rockwell/K56flex", "Rockwell/V.34 28800", "U.S. Robotics/Courier V.Everything",
      "U.S. Robotics/Sportster 14400", "U.S. Robotics/Sportster 33.6", "U.S. Robotics/Sportster 56K",
      "Zoom/V.34 28800", "Zoom/V.92 56K", "ZyXEL/Omni 288S", "ZyXEL/U-1496E"};
  // clang-format on
  EXPECT_EQ(hardware, expected);
}

}  // namespace
}  // namespace ravenpost
