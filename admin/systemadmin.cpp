// The system setup's and the schedule's "&Ok" without the windows.
#include "admin/systemadmin.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>

#include "common/config.h"
#include "common/reserved.h"

namespace ravenpost {

// Checks and stores what two setup windows hand over; an empty text means success throughout.
// Storing stops at the first failure and passes its message back. Both store functions write their
// own list first and touch the shared Settings() only once that has succeeded, ending with
// SaveSettings.
std::string CheckIpAddress(const std::string& address) {
  const std::string kRefusal = "Not valid IP-Address format!";
  if (std::count(address.begin(), address.end(), '.') != 3) return kRefusal;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t dot = address.find('.', start);
    std::string text = address.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The part's leading number (none gives 0).
    long long value = text.size() > 15 ? 256 : LeadingNumber(text);
    if (value < 0 || value >= 256) return kRefusal;
    // After the fourth part dot is npos, so start wraps to 0; the loop ends there and never uses
    // it.
    start = dot + 1;
  }
  return {};
}

std::string CheckMachineAddress(const std::string& address) {
  if (address.empty()) return {};
  if (std::string refusal = CheckIpAddress(address); !refusal.empty()) return refusal;
  QHostAddress wanted;
  if (wanted.setAddress(QString::fromLatin1(address.c_str())))
    for (const QHostAddress& own : QNetworkInterface::allAddresses())
      if (own.isEqual(wanted, QHostAddress::ConvertV4MappedToIPv4)) return {};
  return "The IP-Address " + address + kNotOwnAddress;
}

std::string CheckSystemSetup(const SettingsValues& values,
                             const std::vector<std::pair<std::string, std::string>>& typed) {
  if (std::string refusal = CheckMachineAddress(values.MachineIPAddress); !refusal.empty()) return refusal;
  for (const auto& [name, text] : typed)
    if (const SettingDef* def = FindSettingDef(name))
      if (std::string refusal = CheckSettingText(*def, text); !refusal.empty()) return refusal;
  return {};
}

std::string StoreSystemSetup(const SettingsValues& values, const std::vector<std::string>& reservedNames,
                             const std::vector<std::pair<std::string, std::string>>& typed) {
  if (std::string refusal = CheckSystemSetup(values, typed); !refusal.empty()) return refusal;
  if (!SaveReservedNames(reservedNames)) return "The reserved names could not be stored!";
  Settings() = values;
  Settings().LocalDifferential = FiveCharacters(values.LocalDifferential);
  if (SettingsSaved saved = SaveSettings(); !saved) return saved.Message();
  return {};
}

std::string StoreSchedule(const std::vector<ScheduleRule>& rules, bool active) {
  if (!SaveSchedule(rules)) return "The schedule could not be stored.";
  LoadSchedule();
  Settings().ScheduleActive = active;
  if (SettingsSaved saved = SaveSettings(); !saved) return saved.Message();
  return {};
}

}  // namespace ravenpost
