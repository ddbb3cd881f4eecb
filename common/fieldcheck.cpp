// The checks of typed values. Each refusal names its field in quotes and
// the limit it broke, and ends with "!" as the windows' own messages do.
#include "common/fieldcheck.h"

#include <cctype>

namespace ravenpost {

namespace {

// Checks typed text and answers with a refusal sentence, or an empty string when the text passes.
// CheckNameText runs CheckPlainText first, which relies on HoldsControlCharacters, so the control
// character refusal wins over the one for blanks. The functions share no state, and the refusals
// open with the field name that Quoted wraps.
std::string Quoted(const std::string& field) { return "The '" + field + "'"; }

}  // namespace

bool HoldsControlCharacters(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  return false;
}

std::string CheckNumberText(const std::string& field, std::string_view text, long long low, long long high,
                            long long* value) {
  const std::string refusal = Quoted(field) + " must be a whole number from " + std::to_string(low) + " to " +
                              std::to_string(high) + "!";
  std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // A lone sign or empty text has no digits. Eighteen digits reach at most 999999999999999999,
  // which fits a long long, so the sum below cannot overflow; leading zeros count towards the
  // eighteen.
  if (i == text.size() || text.size() - i > 18) return refusal;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return refusal;
    v = v * 10 + (text[i] - '0');
  }
  if (text[0] == '-') v = -v;
  if (v < low || v > high) return refusal;
  // Written only on success, so a refused text leaves the caller's number as it was.
  if (value != nullptr) *value = v;
  return {};
}

std::string CheckPlainText(const std::string& field, std::string_view text) {
  if (HoldsControlCharacters(text)) return Quoted(field) + " may not hold control characters!";
  return {};
}

std::string CheckNameText(const std::string& field, std::string_view text) {
  if (std::string refusal = CheckPlainText(field, text); !refusal.empty()) return refusal;
  // Empty text passes here.
  if (!text.empty() && text.find_first_not_of(' ') == std::string_view::npos)
    return Quoted(field) + " may not be only blanks!";
  return {};
}

std::string CheckTextWidth(const std::string& field, std::string_view text, std::size_t width, const std::string& why) {
  if (text.size() <= width) return {};
  return Quoted(field) + " may hold at most " + std::to_string(width) + " characters!" + (why.empty() ? "" : " " + why);
}

std::string NotStorableRefusal(const std::string& field) {
  return Quoted(field) + " holds a character that cannot be stored (only the Latin-1 set)!";
}

}  // namespace ravenpost
