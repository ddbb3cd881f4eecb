// MODEMS.DAT, the modem profiles: a 32-bit little-endian record count, then
// that many 447-byte records. The file is built from data/modems.txt at
// build time and only read by the programs. A profile fills the modem
// fields of a host record as the modem selection does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/hostdb.h"
#include "common/records.h"

namespace ravenpost {

inline constexpr const char* kModemFile = "MODEMS.DAT";
// Records read at most (about 4.3 MiB of file); a larger count is damage.
inline constexpr std::int32_t kMaxModemProfiles = 10000;

// One record of MODEMS.DAT; the layout is kModemProfileFields.
struct ModemProfile {
  static constexpr std::size_t kLength = 447;
  std::int16_t Deleted = 0;     // -1 deleted, 0 in use
  std::int32_t NextOfMake = 0;  // 1-based record of the same make, 0 none
  std::int32_t ModemId = 0;
  std::string Make;
  std::string Model;
  std::string InitString;
  std::string AttentionCommand;
  std::string HangUpCommand;
  std::string ResetCommand;
  std::string AnswerCommand;
  std::string DialPrefix;
  std::string BusyResponse;
  std::int32_t MaxSpeed = 0;
  std::string ConnectResponse;
  bool InUse() const { return Deleted != -1; }
  std::string Encode() const;
  static ModemProfile Decode(const std::string& bytes);
};

inline constexpr auto kModemProfileFields = std::to_array<RecordField<ModemProfile>>({
    Int16Field(0, &ModemProfile::Deleted),
    Int32Field(2, &ModemProfile::NextOfMake),
    Int32Field(6, &ModemProfile::ModemId),
    TextField(10, 25, &ModemProfile::Make),
    TextField(35, 40, &ModemProfile::Model),
    TextField(75, 128, &ModemProfile::InitString),
    TextField(203, 30, &ModemProfile::AttentionCommand),
    TextField(233, 50, &ModemProfile::HangUpCommand),
    TextField(283, 30, &ModemProfile::ResetCommand),
    TextField(313, 30, &ModemProfile::AnswerCommand),
    TextField(343, 30, &ModemProfile::DialPrefix),
    TextField(373, 30, &ModemProfile::BusyResponse),
    Int32Field(403, &ModemProfile::MaxSpeed),
    TextField(407, 40, &ModemProfile::ConnectResponse),
});
static_assert(FieldsCoverRecord(kModemProfileFields, ModemProfile::kLength));

// The width of a text field of the record.
constexpr std::size_t ModemFieldWidth(std::string ModemProfile::*member) {
  for (const RecordField<ModemProfile>& f : kModemProfileFields)
    if (f.text == member) return f.size;
  return 0;
}

// The whole file: count + records. Links each record to the next of its
// make (NextOfMake) in file order, as the builder stores them.
std::string EncodeModemFile(std::vector<ModemProfile> profiles);

// The file as the modem selection holds it.
struct ModemProfiles {
  std::vector<ModemProfile> Records;  // every record, in file order (record n at n - 1)
  struct Make {
    std::string Name;          // trimmed
    std::int32_t FirstRecord;  // 1-based
  };
  std::vector<Make> Makes;  // sorted ignoring case, each once
  std::string Error;        // why the file could not be read; empty when it was

  // Names of the makes in list order.
  std::vector<std::string> MakeNames() const;
  // The records in use of a make (ignoring case) in list order (sorted by
  // model), from the make's first record along the NextOfMake chain (the
  // following record where it is 0) while the make stays the same. One
  // walk of the chain: listing every make this way stays linear.
  std::vector<const ModemProfile*> Chain(std::string_view make) const;
  // The models of the make's Chain.
  std::vector<std::string> Models(std::string_view make) const;
  // Position of a make in MakeNames(), of a model in Models(make); -1 none.
  int MakePosition(std::string_view make) const;
  int ModelPosition(std::string_view make, std::string_view model) const;
  // The record of this make and model (both ignoring case), or nullptr.
  const ModemProfile* Find(std::string_view make, std::string_view model) const;
};

// `LoadModemData`: reads the file. A missing file gives no makes and an
// error; an empty file is deleted and gives no makes and no error; a file
// shorter than its count says, or with a negative count, gives no makes
// and the error "MODEMS.DAT is damaged: ...".
ModemProfiles LoadModemProfiles(const std::string& path);
// Where the programs find MODEMS.DAT: in InstallDir, else beside the
// running program (the build folder, the package's program folder).
std::string ModemFilePath();

// Whether modem commands switch the modem to RTS/CTS flow control, which
// the serial port must then use too: the last flow-control command counts
// (&K3, \Q2, \Q3, &H1, &H3 on; &K0, &K4, \Q0, \Q1, &H0, &H2, &H4 off), and on
// a U.S. Robotics modem &F1 loads the hardware flow control profile (&F0
// the one without). Nothing said: off.
bool AsksHardwareFlowControl(std::string_view make, std::string_view commands);
// A host's reset and initialization strings, a profile's the same way.
bool AsksHardwareFlowControl(const HostRecord& host);
bool AsksHardwareFlowControl(const ModemProfile& profile);
// "RTS/CTS" or "None", as the host setup and ravenpostctl show it.
const char* FlowControlText(bool hardware);

// The defaults of a stored host for modem fields left empty: "CONNECT",
// "AT", "ATH^M", "ATZ^M", "ATA^M", "ATDT", make "None", "BUSY", and the
// speed 115200 for 0.
void ApplyModemDefaults(HostRecord& host);

// The "&Ok" of the modem selection: copies make, model, speed, the AT
// strings and answers into the host with the defaults for empty fields
// ("Generic 2400 Baud Modem", "AT^M", "CONNECT", "AT", "ATH^M", "ATZ^M",
// "ATA^M", "ATDT", "BUSY") and the list positions of make and model.
// False, with the host unchanged, when the make has no such model.
bool ApplyModemProfile(const ModemProfiles& profiles, std::string_view make, std::string_view model, HostRecord& host);

}  // namespace ravenpost
