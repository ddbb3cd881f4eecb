// ravenpostctl modems, and the modem options of ravenpostctl host: a
// profile from MODEMS.DAT, the serial port and its line settings, the
// modem's strings one by one, and the telephony device.
#include <algorithm>

#include "admin/ctl/ctl.h"
#include "admin/hostadmin.h"
#include "common/config.h"
#include "common/fileio.h"
#include "common/logs.h"
#include "common/modemprofiles.h"

namespace ravenpost::ctl {

namespace {

const char* kModemsHelp =
    "usage: ravenpostctl modems [MAKE]\n"
    "Lists the modem profiles of MODEMS.DAT as MAKE/MODEL with the modem's highest speed, and\n"
    "RTS/CTS where the profile's strings switch the modem to hardware flow control (the port follows);\n"
    "'host add|edit ... --modem MAKE/MODEL' gives a host a profile.";

// The lists behind the host's index fields.
const int kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// The position here is what goes into ParityIndex: "none" is 0, "even" 1 and "odd" 2. Reordering
// the list would change the meaning of hosts already stored.
const char* const kParities[] = {"none", "even", "odd"};

// A load failure arrives as text in Error, not as an exception, so it has to be tested before the
// profiles are used. The message is given here; callers just return.
bool LoadProfiles(ModemProfiles* profiles) {
  const std::string path = ModemFilePath();
  *profiles = LoadModemProfiles(path);
  if (!profiles->Error.empty()) {
    Refuse(profiles->Error);
    return false;
  }
  return true;
}

// "MAKE/MODEL": the make may not hold the "/", the model may.
bool ChooseProfile(const ModemProfiles& profiles, const std::string& text, HostRecord& host) {
  // Each slash is tried as the divider, from the left, until a profile matches: "A/B/C" is looked
  // up as A with B/C, then as A/B with C. Text without a slash never enters the loop and counts as
  // not found.
  for (std::size_t slash = text.find('/'); slash != std::string::npos; slash = text.find('/', slash + 1))
    if (ApplyModemProfile(profiles, text.substr(0, slash), text.substr(slash + 1), host)) return true;
  return false;
}

// A modem string of the host: printable characters only (control
// characters are written in the caret notation) and no longer than its
// field, so nothing is cut on the way to the modem.
bool ModemText(const Args& a, const char* option, std::size_t width, std::string& field) {
  // An option not given is a success that leaves the field alone, so editing one string keeps the
  // others.
  if (!a.Has(option)) return true;
  const std::string value = a.Get(option);
  if (HoldsControlCharacters(value)) {
    Refuse(ControlCharacterRefusal(std::string("--") + option));
    return false;
  }
  // The length is counted in bytes, so a letter that takes two bytes in UTF-8 uses up two places.
  // A value of exactly `width` is accepted.
  if (value.size() > width) {
    Refuse(std::string("--") + option + " is longer than " + std::to_string(width) + " characters");
    return false;
  }
  field = value;
  return true;
}

}  // namespace

const char* kHostModemHelp =
    "Modem (for --connect modem):\n"
    "  --modem MAKE/MODEL (a profile of 'ravenpostctl modems')  --com-port 1..16  --phone NUMBER\n"
    "  --speed 1200|2400|4800|9600|19200|38400|57600|115200  --data-bits 8|7  --stop-bits 1|2\n"
    "  --parity none|even|odd  --dial-timeout SECONDS  --max-speed BITS\n"
    "  --init STRING  --attention STRING  --reset STRING  --dial-prefix STRING  --hangup STRING\n"
    "  --answer STRING  --connect-response TEXT  --busy-response TEXT   (^M is a carriage return)\n"
    "  --tapi-device COMn  --tapi-location NAME   (the telephony variant)\n"
    "  The port uses RTS/CTS flow control when the reset and init strings switch the modem to it\n"
    "  (&K3, \\Q3, &H3, &F1 on U.S. Robotics; the last such command counts).";

bool ApplyModemOptions(const Args& a, HostRecord& h) {
  if (a.Has("modem")) {
    ModemProfiles profiles;
    if (!LoadProfiles(&profiles)) return false;
    if (!ChooseProfile(profiles, a.Get("modem"), h)) {
      Refuse("No modem '" + a.Get("modem") + "' in " + kModemFile + " (see ravenpostctl modems)");
      return false;
    }
  }
  if (a.Has("com-port")) {
    long long n = LeadingNumber(a.Get("com-port"));
    if (n < 1 || n > 16) {
      Refuse("--com-port takes 1 to 16");
      return false;
    }
    h.ComPortIndex = static_cast<std::int16_t>(n - 1);
  }
  if (a.Has("speed")) {
    const long long v = LeadingNumber(a.Get("speed"));
    const int* at = std::find(std::begin(kSpeeds), std::end(kSpeeds), v);
    if (at == std::end(kSpeeds)) {
      Refuse("--speed takes 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200");
      return false;
    }
    h.SpeedIndex = static_cast<std::int16_t>(at - std::begin(kSpeeds));
  } else if (a.Has("modem")) {
    // The port runs at the modem's highest speed the list offers.
    for (std::size_t i = 0; i < std::size(kSpeeds); ++i)
      if (kSpeeds[i] <= h.ModemMaxSpeed) h.SpeedIndex = static_cast<std::int16_t>(i);
  }
  auto pair = [&](const char* option, const char* first, const char* second, std::int16_t& field) {
    if (!a.Has(option)) return true;
    const std::string v = a.Get(option);
    if (v != first && v != second) {
      Refuse(std::string("--") + option + " takes " + first + " or " + second);
      return false;
    }
    field = v == first ? 0 : 1;
    return true;
  };
  if (!pair("data-bits", "8", "7", h.DataBitsIndex) || !pair("stop-bits", "1", "2", h.StopBitsIndex)) return false;
  if (a.Has("parity")) {
    const std::string v = LowerCase(a.Get("parity"));
    const auto at = std::find(std::begin(kParities), std::end(kParities), v);
    if (at == std::end(kParities)) {
      Refuse("--parity takes none, even or odd");
      return false;
    }
    h.ParityIndex = static_cast<std::int16_t>(at - std::begin(kParities));
  }
  if (a.Has("max-speed")) {
    const long long v = LeadingNumber(a.Get("max-speed"));
    if (v < 0 || v > 2147483647LL) {
      Refuse("Illegal value for --max-speed: " + a.Get("max-speed"));
      return false;
    }
    h.ModemMaxSpeed = static_cast<std::int32_t>(v);
  }
  for (const HostTextField& field : kHostTextFields)
    if (field.Rule == HostTextRule::kModemString || field.Rule == HostTextRule::kTelephony)
      if (!ModemText(a, field.Option, RecordWidth(field), h.*field.Member)) return false;
  return true;
}

std::string ModemSummary(const HostRecord& h) {
  // Stored texts may hold control bytes (a profile file from elsewhere):
  // they are shown escaped, never sent to the terminal.
  std::string s = "  modem COM" + std::to_string(h.ComPortIndex + 1) + " " + EscapeLogText(TrimPadding(h.PhoneNumber));
  const std::string make = TrimPadding(h.ModemMake);
  if (!make.empty() && make != "None") s += "  (" + EscapeLogText(make + "/" + TrimPadding(h.ModemModel)) + ")";
  return s;
}

int CmdModems(const std::vector<std::string>& words) {
  Args a(words, {});
  if (a.HelpAsked() || a.Positional().size() > 1 || !a.Error().empty()) {
    Print(kModemsHelp);
    return a.HelpAsked() ? kOk : kUsage;
  }
  if (!OpenInstallation()) return kRefused;
  ModemProfiles profiles;
  if (!LoadProfiles(&profiles)) return kRefused;
  const std::string only = a.Positional().empty() ? "" : a.Positional()[0];
  if (!only.empty() && profiles.MakePosition(only) < 0) return Finish("No make '" + only + "' in " + kModemFile);
  for (const std::string& make : profiles.MakeNames()) {
    if (!only.empty() && !EqualsNoCase(make, only)) continue;
    for (const ModemProfile* p : profiles.Chain(make)) {
      std::string line = Column(EscapeLogText(make + "/" + p->Model), 48) + "  " + std::to_string(p->MaxSpeed) +
                         " bit/s";
      // The port is opened with the flow control the profile's strings ask for.
      if (AsksHardwareFlowControl(*p)) line += std::string("  ") + FlowControlText(true);
      Print(line);
    }
  }
  return kOk;
}

}  // namespace ravenpost::ctl
