// UUCP file transfer inside a g session: as master we send each queued job
// of the host's spool folder ("S" command, data, EOF, "CY"), then ask to
// hang up with "H"; after "HN" we are the slave and store the remote's
// files. A job leaves the spool folder only once the remote accepted it or
// refused it; a received file gets its spool name only after its EOF, so a
// broken session leaves nothing behind that delivery would take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "uucp/gdebuglog.h"
#include "uucp/gprotocol.h"
#include "uucp/uucpsession.h"

namespace ravenpost {

// Results of the transfer both ways. The g layer's failures pass through
// with their values; -10 and below is run-time error n as -(n + 10).
enum class TransferResult : int {
  Ok = shared_result::kOk,
  RemoteSentData = 8,  // SendFileUUCP: a data packet from the remote came while we sent
  BothHungUp = 8,      // CheckExchangeRoles: our final "HY" answered by "HY"
  UnusableCommand = shared_result::kUnusableCommand,
  TooLittleProgress = shared_result::kTooLittleProgress,
  TimedOut = shared_result::kTimedOut,
  RemoteClosed = shared_result::kRemoteClosed,
  TooManyErrors = shared_result::kTooManyErrors,
  Refused = -4,
  Cancelled = shared_result::kCancelled,
  CarrierLost = shared_result::kCarrierLost,
  Unexpected = shared_result::kUnexpected,
  SocketClosed = shared_result::kSocketClosed,
};

// A result's name for the logs; 8 is "RemoteSentData/BothHungUp" (each
// routine gives only one of them).
const char* ResultName(TransferResult r);
std::ostream& operator<<(std::ostream& out, TransferResult r);

// Longest command or answer we collect without its NUL.
inline constexpr std::size_t kMaxCommandSize = 4096;

// SlotContents markers of our packets while receiving.
inline constexpr int kSlotHangUp = -1;         // "H"
inline constexpr int kSlotHangUpYes = -2;      // "HY" answering the remote's "HY"
inline constexpr int kSlotSendYes = -3;        // "SY"
inline constexpr int kSlotCopyYes = -4;        // "CY"
inline constexpr int kSlotHangUpConfirm = -5;  // "HY" answering the remote's "H"

// One side of a transfer: the protocol, the host's names and spool folder.
struct TransferContext {
  GProtocol& G;
  UucpLine& Line;
  std::string SpoolFolder;
  std::string LocalName;   // LocalUucpName, trimmed
  std::string RemoteName;  // RemoteUucpName, trimmed
  const SessionSinks& Sinks;
  DebugLogFile* CommandLogFile = nullptr;  // uucpcmd.log while it is switched on
  std::int64_t MaxReceiveBytes = 0;        // a received file beyond this is refused (0: no limit)
  std::int64_t SpoolReserveBytes = 0;      // free space the spool keeps; below it nothing is received

  void Log(const std::string& text) const;         // uucp.log
  void Show(const std::string& text) const;        // transport window
  void CommandLog(const std::string& text) const;  // uucpcmd.log
  void ShowAndLog(const std::string& text) const { Show(text), Log(text); }
  void MailLog(const std::string& text) const;  // mail.log
};

// The job loop: every "*.cmd" job of the spool folder in name order. 0 when
// every job was tried, else the first result that ends the session.
TransferResult SendAllJobs(TransferContext& context);

// `SendFileUUCP`: one file as master under `command` (an "S" line of the
// job's .cmd file). 0 "CY", -4 refused, 8 the remote sent data meanwhile,
// -7 unexpected answer, else the g layer's result.
TransferResult SendFileUUCP(TransferContext& context, const std::string& path, const std::string& command);

// `CheckExchangeRoles`: "H", and after "HN" the slave phase. -2 the remote
// took our "HY" (or closed), 8 both sides said "HY", 10 a command that
// cannot be used, -7 timeout or unexpected answer, else the g layer's.
TransferResult CheckExchangeRoles(TransferContext& context);

// The slave's answer to one "S" command (fields separated by runs of
// blanks): "SY", the data under a work name, then the spool name and "CY".
// 0 when "CY" went out; 10 when the command names no file or the file
// cannot be stored (nothing is answered then), else the g layer's result.
TransferResult ReceiveFileUUCP(TransferContext& context, const std::string& command);

// The spool file name ("5831.x", "5831.d") a received "S" command asks
// for, empty when the command names neither an execute nor a data file.
std::string ReceiveTarget(const std::string& command, const std::string& local, const std::string& remote);

// The text of a refusal ("SN2" ... "CN5") as uucp.log shows it.
std::string RefusalText(const std::string& answer);

}  // namespace ravenpost
