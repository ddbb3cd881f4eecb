// Integer arithmetic of script expressions (`EvaluateArithmetic`): "*" and
// "/" before "+" and "-", left to right, parentheses innermost first,
// division truncating toward zero.
//
// Anything that is not a valid expression, a division by zero, or a value
// beyond 32 bits gives false; the text is then left unchanged.
#include <cstdint>
#include <string>

#include "script/scripttext.h"
#include "script/scriptvalues.h"

namespace ravenpost::script {

namespace {

constexpr std::int64_t kArithmeticLimit = 2147483647;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOperator(char c) { return c == '*' || c == '/' || c == '+' || c == '-'; }

std::string RemoveBlanks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

// `ApplyOperator`: the first op at position 2 or later with its operands
// is replaced by the result.
bool ApplyOperator(char op, std::string& s) {
  std::size_t p = s.find(op, 1);
  if (p == std::string::npos) return false;
  std::size_t left = p;
  while (left > 0 && IsDigit(s[left - 1])) --left;
  if (left == 1) {
    left = 0;  // the first character always belongs to the left operand
  } else if (left > 1 && s[left - 1] == '-' && !IsDigit(s[left - 2])) {
    --left;
  }
  std::size_t right = p + 1;
  if (right < s.size() && s[right] == '-') ++right;
  std::size_t digits = right;
  while (right < s.size() && IsDigit(s[right])) ++right;
  if (left == p || right == digits) return false;  // an operand is missing

  std::int64_t a = LeadingNumber(std::string_view(s).substr(left, p - left));
  std::int64_t b = LeadingNumber(std::string_view(s).substr(p + 1, right - p - 1));
  if (a > kArithmeticLimit || a < -kArithmeticLimit - 1) return false;
  if (b > kArithmeticLimit || b < -kArithmeticLimit - 1) return false;
  std::int64_t result = 0;
  switch (op) {
    case '*': result = a * b; break;
    case '/':
      if (b == 0) return false;
      result = a / b;
      break;
    case '+': result = a + b; break;
    default: result = a - b; break;
  }
  if (result > kArithmeticLimit || result < -kArithmeticLimit - 1) return false;
  s = s.substr(0, left) + std::to_string(result) + s.substr(right);
  return true;
}

std::size_t FirstOf(const std::string& s, char a, char b) {
  std::size_t pa = s.find(a, 1);
  std::size_t pb = s.find(b, 1);
  return pa < pb ? pa : pb;
}

// `EvaluateFlat`: a text without parentheses.
bool EvaluateFlat(std::string& s) {
  if (!s.empty()) {
    char first = s.front();
    char last = s.back();
    if (first == '*' || first == '/' || first == '+') return false;
    if (IsOperator(last)) return false;
  }
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (!IsDigit(s[i]) && !IsOperator(s[i])) return false;
  }
  // Every step removes an operator, so the loops end; the bound is a guard.
  for (std::size_t guard = s.size() + 1; guard > 0; --guard) {
    std::size_t p = FirstOf(s, '*', '/');
    if (p == std::string::npos) break;
    if (!ApplyOperator(s[p], s)) return false;
  }
  for (std::size_t guard = s.size() + 1; guard > 0; --guard) {
    std::size_t p = FirstOf(s, '+', '-');
    if (p == std::string::npos) break;
    if (!ApplyOperator(s[p], s)) return false;
  }
  std::int64_t value = LeadingNumber(s);
  if (value > kArithmeticLimit || value < -kArithmeticLimit - 1) return false;
  s = std::to_string(value);
  return true;
}

// `EvaluateParentheses`: innermost pairs first, then the flat rest.
bool EvaluateParentheses(std::string& s) {
  std::size_t opens = 0;
  std::size_t closes = 0;
  for (char c : s) {
    opens += c == '(';
    closes += c == ')';
  }
  if (opens != closes) return false;
  for (;;) {
    std::size_t close = s.find(')');
    if (close == std::string::npos || s.find('(') == std::string::npos) break;
    std::size_t open = close == 0 ? std::string::npos : s.rfind('(', close - 1);
    if (open == std::string::npos) return false;
    std::string inner = s.substr(open + 1, close - open - 1);
    if (inner.empty() || !EvaluateFlat(inner)) return false;
    s = s.substr(0, open) + inner + s.substr(close + 1);
  }
  return EvaluateFlat(s);
}

}  // namespace

bool EvaluateArithmetic(std::string& text) {
  std::string s = RemoveBlanks(text);
  bool ok = s.find_first_of("()") == std::string::npos ? EvaluateFlat(s) : EvaluateParentheses(s);
  if (ok) text = s;
  return ok;
}

}  // namespace ravenpost::script
