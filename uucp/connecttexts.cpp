// The message tables of the connection methods: the dial-up (RAS) error
// texts for 0 and 600 to 750, the dial-up state names and the socket error
// texts by message index, and the names of the results. Pure data; a code without a row has no text and
// its caller reports it as undocumented.
#include "uucp/connection.h"

#include <array>
#include <ostream>
#include <utility>

#include "components/socketarray.h"

namespace ravenpost {

namespace {

// Codes 600 .. 750 in order; spelling as the operators know it.
// clang-format off
constexpr std::array<const char*, 151> kRasTexts = {
    "Pending...", "Invalid port handle!", "Port already open!",
    "Buffer too small", "Wrong info specified!", "Cannot set port info!",
    "Port not connected!", "Event invalid!", "Device does not exist!",
    "Devicetype does not exist!", "Buffer invalid!", "Route not available!",
    "Route not allocated!", "Invalid compression specified!", "Out of buffers!",
    "Port not found!", "Async request pending...", "Already disconnecting!",
    "Port not open!", "Port disconnected!", "No endpoints!",
    "Cannot open phonebook!", "Cannot load phonebook!", "Cannot find phonebook entry!",
    "Cannot write phonebook!", "Correupt phonebook!", "Cannot load string!",
    "Key not found!", "Disconnection!", "Remote disconnection!",
    "Hardware failure!", "User disconnection!", "Invalid size!",
    "Port not available!", "Cannot project client!", "Unknown error!",
    "Wrong device attached!", "Bad string!", "Request timeout!",
    "Cabbot get lana!", "Netbios error!", "Server out of rescources!",
    "Name exists on the net!", "Server general net failure!", "Msg alias not added!",
    "Auth internal!", "Restricted logon hours!", "Acct disabled!",
    "Password expired!", "No dial-in permission", "Server not responding!",
    "Error from device!", "Unrecognized respons!", "Macro not found!",
    "Macro not defined!", "Message macro not found!", "Default off macro not found!",
    "File could not be opened!", "Devicename too long!", "Devicename not found!",
    "No responses!", "No command found!", "Wrong key specified!",
    "Unknown device type!", "Error allocating memory!", "Port not configured!",
    "Device not ready!", "Error reading ini-file!", "No connection!",
    "Bad usage in ini-file!", "Error reading sectionname!", "Error reading devicetype!",
    "Error reading devicename!", "Error reading usage!", "Error reading max connect Bps",
    "Error reading max carrier Bps", "Line is busy!", "Error, voice answer!",
    "No answer!", "No carrier!", "No dialtone!",
    "Error in command", "Error writing sectionname!", "Error writing devicetype",
    "Error writing devicename", "Error writing max connect Bps", "Erro writing max carrier Bps",
    "Error writing usage!", "Error writing default off!", "Error reading default off!",
    "Empty ini-file!", "Authentication failure!", "Error, port or device!",
    "Not binary macro!", "DBC not found!", "Error state, machine ot started!",
    "Error state, machie already started!", "Partial respons looping!", "Unknown respons key!",
    "Receive buffer full!", "Command too long", "Unsupported Bps!",
    "Unexpected response", "Interactive mode!", "Bad callback number!",
    "Invaid authorization state!", "Error writing init Bps", "Error X25 diagnostic",
    "Acct expired!", "Changing password!", "Overrun!",
    "Rasman cannot initialize!", "Biplex port not available!", "No active ISDN line!",
    "No ISDN channels available!", "Too many line errors!", "Error IP-Configuration!",
    "No IP-addresses!", "PPP timeout!", "PPP remote terminated!",
    "PPP no protocols configured!", "PPP no response", "PPP invalid packet!",
    "Phonnumber too long!", "IPXCP no dialout configured!", "IPXCP no dialin configured!",
    "IPXCP dialout already active!", "Error accessing TCPCFGDLL!", "No IP-Ras adapater!",
    "SLIP requires IP!", "Projection not complete!", "Protocol not configured!",
    "PPP not converging!", "PPP CP rejected!", "PPP LCP terminated!",
    "PPP required address rejected!", "PPP NCP terminated!", "PPP Loopback detected!",
    "PPP no address assigned!", "Cannot use logoncredentials!", "Error TAPI configuration!",
    "No local encryption!", "No remote encryption!", "Remote requirees enkryption!",
    "IPXCP net number conflict!", "Invalid SMM!", "SMM uninitialized",
    "No mac for port!", "SMM timeout!", "Bad phonenumer",
    "Wrong module!",
};
// clang-format on

// clang-format off
constexpr std::array<const char*, 25> kRasStates = {
    "Open port", "Port opened", "Connect to device...", "DeviceConnected!",
    "AllDevicesConnected", "Authenticating", "AuthNotify", "AuthRetry",
    "AuthCallback", "AuthChangePassword", "AuthProject", "AuthLinkSpeed",
    "AuthAck", "ReAuthenticate", "Authenticated!", "PrepareForCallback",
    "WaitForModemReset", "WaitForCallback", "Projected", "Interactive",
    "RetryAuthentication", "CallbackSetByCaller", "PasswordExpired", "Connected!",
    "Disconnected!",
};
// clang-format on

// clang-format off
constexpr std::pair<int, const char*> kSocketTexts[] = {
    {0, "Socket closed"}, {1, "Memory allocation errror"}, {2, "Socket is already closed"},
    {3, "Socket is already listening"}, {4, "No portnumber or service specified"}, {5, "Socket is already connected"},
    {6, "UDP socket is already active"}, {10, "Winsock DLL not found"}, {11, "Socket is not closed"},
    {104, "Interrupted system call"}, {109, "Bad filenumber"}, {113, "Permission denied"},
    {114, "Bad address"}, {122, "Invalid argument"}, {124, "To many open files"},
    {135, "Operation would block"}, {136, "Operation now in progress"}, {137, "Operation already in progress"},
    {138, "Socket oiperation on non-socket"}, {139, "Destination address required"}, {140, "Message to long"},
    {141, "Protocol wrong type for socket"}, {142, "Bad protocol option"}, {143, "Protocol not supported"},
    {144, "Socket type not supported"}, {145, "Operation not supported on socket"}, {146, "Protocol family not supported"},
    {147, "Address family not supported by protocol family"}, {148, "Address already in use"}, {149, "Cant assign requested address"},
    {150, "Network is down"}, {151, "Network is unreachable"}, {152, "Net dropped connection or reset"},
    {153, "Software caused connection abort"}, {154, "Connection reset by peer"}, {155, "No buffer space available"},
    {156, "Socket is already connected"}, {157, "Socket is not connected"}, {158, "Can't send after socket shutdown"},
    {159, "Too many references, can't splice"}, {160, "Connection timed out"}, {161, "Connection refused"},
    {162, "Too many levels of symbolic links"}, {163, "File name too long"}, {164, "Host is down"},
    {165, "No Route to Host"}, {166, "Directory not empty"}, {167, "Too many processes"},
    {168, "Too many users"}, {169, "Disc Quota Exceeded"}, {170, "Stale NFS file handle"},
    {171, "Too many levels of remote in path"}, {191, "Network SubSystem is unavailable"}, {192, "WINSOCK DLL Version out of range"},
    {193, "Successful WSASTARTUP not yet performed"}, {201, "Host not found"}, {202, "Non-Authoritative Host not found"},
    {203, "Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"}, {204, "Valid name, no data record of requested type"},
};
// clang-format on

}  // namespace

std::string RasErrorText(int code) {
  if (code == 0) return "SUCCESS";
  if (code >= kFirstRasError && code <= kLastRasError)
    return kRasTexts[static_cast<std::size_t>(code - kFirstRasError)];
  return "Undocumented RAS-error :" + std::to_string(code);
}

std::string RasStateName(int state) {
  // The test comes before the cast below because a negative state would turn into a huge unsigned
  // index. State 25 is the first past the table and gives "State 25".
  if (state < 0 || state >= static_cast<int>(kRasStates.size())) return "State " + std::to_string(state);
  return kRasStates[static_cast<std::size_t>(state)];
}

// Folds three ranges of socket numbers into the one set of keys in kSocketTexts by subtracting a
// different amount for each.
int SocketMessageIndex(int number) {
  // 20011 becomes 11, "Socket is not closed".
  if (number >= 20000 && number <= 20999) return number - 20000;
  // Taking off 20900 instead of 21000 lifts this range by 100, so that 21004 becomes 104 and does
  // not meet the 4 of 20004. 21061 becomes 161, "Connection refused".
  if (number >= 21000 && number <= 21999) return number - 20900;
  // The last number here, 22004, becomes 204, which is also the last key in the table; 22001
  // becomes 201, "Host not found".
  if (number >= 22000 && number <= 22004) return number - 21800;
  // No row has a negative key, so SocketMessage can search with this value without testing for it.
  return -1;
}

std::string SocketMessage(int number) {
  int index = SocketMessageIndex(number);
  for (const auto& [i, text] : kSocketTexts)
    if (i == index) return text;
  // Reached in two cases: a number outside the three ranges, and one inside them without a row,
  // such as 21001 with index 101. The original number is passed on, not the index.
  return SocketErrorText(number);
}

// The results point to string literals, so they stay valid for the whole run and the caller must
// not free them. Without a default label, compilers that check switches over enums can point out
// an enumerator added to ConnectResult but not here.
const char* ResultName(ConnectResult r) {
  switch (r) {
    case ConnectResult::Ok: return "Ok";
    case ConnectResult::Busy: return "Busy";
    case ConnectResult::NoDialTone: return "NoDialTone";
    case ConnectResult::NoAnswer: return "NoAnswer";
    case ConnectResult::Failed: return "Failed";
    case ConnectResult::Cancelled: return "Cancelled";
    case ConnectResult::DialError: return "DialError";
    case ConnectResult::NotPossible: return "NotPossible";
    case ConnectResult::CallAgain: return "CallAgain";
  }
  // An enum with int as its base type may hold a number that has no enumerator, for instance after
  // a cast; 5 would end up here.
  return "Unknown";
}

std::ostream& operator<<(std::ostream& out, ConnectResult r) {
  // The number needs the cast because a scoped enum does not convert to int by itself. Failed
  // prints as "Failed (-1)".
  return out << ResultName(r) << " (" << static_cast<int>(r) << ")";
}

}  // namespace ravenpost
