// The fixed tables the programs share: result texts of mail commands,
// access level names, the UUCP and serial choices, day and month names,
// and the line-end constants.
#pragma once

#include <array>
#include <string_view>

namespace ravenpost {

inline constexpr std::string_view kCrLf = "\r\n";
inline constexpr std::string_view kCr = "\r";
inline constexpr std::string_view kLf = "\n";
inline constexpr char kDle = '\x10';
inline constexpr char kNul = '\0';

// `ResultTexts`, indexed 0 to -6 (use ResultText(code)).
// clang-format off
inline constexpr std::array<std::string_view, 7> kResultTexts = {
    "Success", "Bad format", "User not found", "User already exist", "Permission denied", "Service not available",
    "Unexpected failure"};
// clang-format on
inline std::string_view ResultText(int code) {
  return (code <= 0 && code >= -6) ? kResultTexts[static_cast<std::size_t>(-code)] : kResultTexts[6];
}

// `AccessLevelNames` (0 to 2 used).
inline constexpr std::array<std::string_view, 3> kAccessLevelNames = {"User", "Priority mail",
                                                                      "Postmaster (sys admin)"};

inline constexpr std::array<std::string_view, 2> kProtocolLetters = {"g", "i"};
// A host's packet and window sizes by their index in its record; the packet
// size index is also the g protocol's size code (32 << index).
inline constexpr std::array<int, 8> kPacketSizes = {32, 64, 128, 256, 512, 1024, 2048, 4096};
inline constexpr std::array<int, 7> kWindowSizes = {1, 2, 3, 4, 5, 6, 7};
// clang-format off
inline constexpr std::array<std::string_view, 8> kSpeeds = {"1200", "2400", "4800", "9600",
                                                            "19200", "38400", "57600", "115200"};
// clang-format on
inline constexpr std::array<std::string_view, 2> kDataBits = {"8", "7"};
inline constexpr std::array<std::string_view, 2> kStopBits = {"1", "2"};
inline constexpr std::array<std::string_view, 3> kParities = {"None", "Even", "Odd"};

// Indexed 1 to 7 and 1 to 12 in the stamps; here from 0.
inline constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace ravenpost
