// The modem selection over a MODEMS.DAT of the test: makes once each,
// models of a make, deleted records left out, "&Ok" filling the host's
// modem fields (the host setup then offering only the modem's speeds),
// "&Cancel" changing nothing, and the bytes as ravenpostctl stores them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/modemprofiles.h"
#include "common/settings.h"
#include "dialogtest.h"
#include "ui/hostdialogs.h"
#include "ui/modemdialog.h"
#include "uitest.h"

namespace ravenpost {
namespace {

using test::Boxes;
using test::Snapshot;

ModemProfile Profile(const char* make, const char* model, std::int32_t speed, const char* init = "ATZ^M") {
  ModemProfile p;
  p.Make = make;
  p.Model = model;
  p.MaxSpeed = speed;
  p.InitString = init;
  p.AttentionCommand = "AT";
  p.DialPrefix = "ATDT";
  p.ConnectResponse = "CONNECT";
  return p;  // busy response and the rest empty: the defaults fill them
}

struct ModemWorld {
  ModemWorld() {
    // clang-format off
    std::vector<ModemProfile> profiles = {Profile("Zoom", "Optima 9600", 33600), Profile("Hayes", "Optima 9600", 9600, ""),
                                          Profile("Hayes", "Accura 56K", 57600), Profile("Acme", "Gone", 2400)};
    // clang-format on
    profiles[3].Deleted = -1;
    path = world.inst.install + "/MODEMS.DAT";
    test::WriteBytes(path, EncodeModemFile(profiles));
    EXPECT_TRUE(SaveSettings());
    Process().SilentMode = false;
  }
  ~ModemWorld() { Process().SilentMode = true; }
  test::UiWorld world;
  std::string path;
};

std::vector<std::string> Items(const QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

TEST(ModemFormTest, ListsMakesAndModelsAndFillsTheHost) {
  ModemWorld w;
  HostRecord host;
  ModemForm form(host, nullptr, w.path);
  EXPECT_EQ(form.windowTitle(), "Modem selection");
  EXPECT_EQ(Items(form.Makes()), (std::vector<std::string>{"Hayes", "Zoom"}));  // Acme's only record is deleted
  EXPECT_EQ(form.Makes()->currentRow(), 0);                                     // the host's stored position
  EXPECT_EQ(Items(form.Models()), (std::vector<std::string>{"Accura 56K", "Optima 9600"}));
  EXPECT_EQ(form.Models()->currentRow(), 0);
  form.Makes()->setCurrentRow(1);
  EXPECT_EQ(Items(form.Models()), std::vector<std::string>{"Optima 9600"});

  HostRecord kept = host;
  form.CancelButton()->click();
  EXPECT_EQ(host.Encode(), kept.Encode());

  ModemForm again(host, nullptr, w.path);
  again.Makes()->setCurrentRow(0);
  again.Models()->setCurrentRow(1);
  ASSERT_TRUE(again.Ok());
  EXPECT_EQ(host.ModemMake, "Hayes");
  EXPECT_EQ(host.ModemModel, "Optima 9600");
  EXPECT_EQ(host.ModemMaxSpeed, 9600);
  EXPECT_EQ(host.InitString, "AT^M");  // empty in the profile
  EXPECT_EQ(host.BusyResponse, "BUSY");
  EXPECT_EQ(host.HangUpCommand, "ATH^M");
  EXPECT_EQ(host.ModemMakeIndex, 0);
  EXPECT_EQ(host.ModemModelIndex, 1);

  // Opened again, the stored positions are selected.
  ModemForm shown(host, nullptr, w.path);
  EXPECT_EQ(shown.Makes()->currentRow(), 0);
  EXPECT_EQ(shown.Models()->currentRow(), 1);

  // An empty file is deleted; both lists stay empty.
  test::WriteBytes(w.path, "");
  ModemForm empty(host, nullptr, w.path);
  EXPECT_EQ(empty.Makes()->count(), 0);
  EXPECT_EQ(empty.Models()->count(), 0);
  EXPECT_FALSE(FileExists(w.path));
}

TEST(ModemFormTest, HostSetupTakesTheModemAsRavenpostctlDoes) {
  ModemWorld w;
  Boxes boxes;
  Snapshot start = Snapshot::Take(w.world.dir.path());
  ASSERT_EQ(test::Ctl({"host", "edit", "beta", "--connect", "modem", "--modem", "Hayes/Optima 9600"}), 0);
  Snapshot byCtl = Snapshot::Take(w.world.dir.path());
  start.Restore(w.world.dir.path());
  {
    HostDb db;
    HostDialog d(FindHostPosition(db, "beta"));
    d.UsingModem()->click();
    d.Speed()->setCurrentIndex(7);  // 115200
    d.ChooseModem = [&](HostRecord& h) {
      ModemForm form(h, &d, w.path);
      form.Makes()->setCurrentRow(0);
      form.Models()->setCurrentRow(1);
      return form.Ok();
    };
    d.ModemButton()->click();
    EXPECT_EQ(d.CurrentModem()->text(), "Hayes Optima 9600");
    EXPECT_EQ(d.Field("InitString")->text(), "AT^M");
    // Speeds up to 9600 only; the list got shorter, so its last entry.
    ASSERT_EQ(d.Speed()->count(), 4);
    EXPECT_EQ(d.Speed()->itemText(3), "9600");
    EXPECT_EQ(d.Speed()->currentIndex(), 3);
    ASSERT_TRUE(d.Ok()) << boxes.Last();
  }
  EXPECT_EQ(test::Differences(byCtl, Snapshot::Take(w.world.dir.path())), std::vector<std::string>{});
  HostDb db;
  HostDialog shown(FindHostPosition(db, "beta"));
  EXPECT_EQ(shown.Speed()->count(), 4);  // the stored modem's speeds
  EXPECT_EQ(shown.CurrentModem()->text(), "Hayes Optima 9600");
}

// The host setup shows the flow control the port will use, from the
// modem's strings as they stand: a profile's, then what is typed over it,
// and what was stored when the host is opened again.
TEST(ModemFormTest, HostSetupShowsTheFlowControlOfTheModemStrings) {
  ModemWorld w;
  test::WriteBytes(w.path, EncodeModemFile({Profile("Rockwell", "K56flex", 115200, "AT&FE1&K3^M"),
                                            Profile("Generic", "Plain", 2400, "ATE1^M")}));
  Boxes boxes;
  HostDb db;
  {
    HostDialog d(FindHostPosition(db, "beta"));
    d.UsingModem()->click();
    EXPECT_EQ(d.FlowControl()->text(), "None");
    d.ChooseModem = [&](HostRecord& h) {
      ModemForm form(h, &d, w.path);
      form.Makes()->setCurrentRow(1);  // Rockwell
      return form.Ok();
    };
    d.ModemButton()->click();
    EXPECT_EQ(d.CurrentModem()->text(), "Rockwell K56flex");
    EXPECT_EQ(d.FlowControl()->text(), "RTS/CTS");
    QLineEdit* init = d.Field("InitString");
    init->clear();
    QTest::keyClicks(init, "AT&FE1&K0^M");
    EXPECT_EQ(d.FlowControl()->text(), "None");
    init->clear();
    QTest::keyClicks(init, "AT&FE1\\Q3^M");
    EXPECT_EQ(d.FlowControl()->text(), "RTS/CTS");
    ASSERT_TRUE(d.Ok()) << boxes.Last();
  }
  HostDialog shown(FindHostPosition(db, "beta"));
  EXPECT_EQ(shown.Field("InitString")->text(), "AT&FE1\\Q3^M");
  EXPECT_EQ(shown.FlowControl()->text(), "RTS/CTS");
}

}  // namespace
}  // namespace ravenpost
