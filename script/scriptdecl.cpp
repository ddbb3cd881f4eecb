// Symbols and what reads or writes them: the fixed symbols, declarations
// (`GetVaribName`, `VaribValue`), `AssignVariable` and `IF` conditions.
//
// A number stored outside 16 bits reports kArithmeticOverflow, which ends
// the run; condition errors are the script error numbers 5 and 13.
#include <cstdint>
#include <string>
#include <string_view>

#include "script/scripttext.h"
#include "script/scriptvalues.h"

namespace ravenpost::script {

// Must run on an empty table, before labels and declarations are added: `WaitFor` and
// `DollarValue` reach $SUCCESS and $FAILURE by fixed index, so the order here must not change.
void EnterFixedSymbols(std::vector<Symbol>& symbols) {
  symbols.push_back({"TRUE", ValueType::Boolean, -1, {}});
  symbols.push_back({"FALSE", ValueType::Boolean, 0, {}});
  symbols.push_back({"$SUCCESS", ValueType::Boolean, 0, {}});
  symbols.push_back({"$FAILURE", ValueType::Boolean, 0, {}});
}

// Returns the second word of a declaration. `INTEGER COUNT = 5` ends the name at the blank and
// `INTEGER COUNT=5` at the equals sign; a line without a blank gives an empty name, which the
// caller refuses.
std::string GetVaribName(std::string_view line) {
  std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return {};
  std::string rest = TrimBlanks(line.substr(blank + 1));
  std::size_t next = rest.find(' ');
  if (next == std::string::npos) next = rest.find('=');
  std::string name = TrimBlanks(std::string_view(rest).substr(0, next));
  // For `INTEGER COUNT= 5` the blank comes after the equals sign, which is still attached to the
  // name.
  if (!name.empty() && name.back() == '=') name.pop_back();
  return name;
}

std::string VaribValue(const ValueScope& scope, std::string_view line) {
  std::size_t equals = line.find('=');
  std::string v = equals == std::string_view::npos ? std::string() : TrimBlanks(line.substr(equals + 1));
  if (!v.empty() && v.front() == '"') v.erase(0, 1);
  if (!v.empty() && v.back() == '"') v.pop_back();
  // Only upper-case words match, which is why `EnterDeclaration` passes the upper-case line for
  // numbers and booleans.
  if (v == "TRUE") v = "-1";
  if (v == "FALSE") v = "0";
  v = ConvertStringConst(v);
  std::string value;
  // Replaces the value only when it is exactly one of the "$" names; a name inside longer text
  // stays.
  if (DollarVariableValue(scope, v, value)) v = value;
  if (v.find_first_of("+-*/") != std::string::npos) EvaluateArithmetic(v);
  return v;
}

// Accepts -32768 to 32767; on overflow number keeps its old value.
int WholeNumber16(std::string_view text, std::int32_t& number) {
  std::int64_t value = LeadingNumber(text);
  if (value < -32768 || value > 32767) return kArithmeticOverflow;
  number = static_cast<std::int32_t>(value);
  return 0;
}

int AssignVariable(std::vector<Symbol>& symbols, int number, std::string_view value) {
  if (number < 0 || static_cast<std::size_t>(number) >= symbols.size()) return kScriptCannotSolve;
  Symbol& symbol = symbols[number];
  // Strings take the text unchanged; every other type is stored as a 16-bit number.
  if (symbol.Type == ValueType::String) {
    symbol.Text = std::string(value);
    return 0;
  }
  return WholeNumber16(value, symbol.Number);
}

namespace {

// One operand of a condition. Type stays Untyped for text without a symbol token, which then takes
// the type of the other side.
struct ConditionSide {
  std::string Text;
  ValueType Type = ValueType::Untyped;
};

int ReadSide(const ValueScope& scope, std::string_view text, ConditionSide& side) {
  side.Text = UpperAscii(TrimBlanks(text));
  side.Type = ValueType::Untyped;
  if (!Contains(side.Text, std::string_view(&kSymbolMark, 1))) return 0;
  return SolveExpression(scope, side.Type, side.Text) == 0 ? 0 : kScriptCannotSolve;
}

// Takes the sign of a three-way comparison, so one table serves numbers and strings. What is not
// matched above the last line is ">".
bool Compare(std::string_view op, int order) {
  if (op == "<=") return order <= 0;
  if (op == ">=") return order >= 0;
  if (op == "==") return order == 0;
  if (op == "!=") return order != 0;
  if (op == "<") return order < 0;
  return order > 0;
}

}  // namespace

int EvaluateCondition(const ValueScope& scope, std::string_view condition, bool& result) {
  std::string_view op;
  std::size_t at = std::string_view::npos;
  // The two-character operators come first; otherwise "<" would match inside "<=" and leave the
  // "=" on the right side.
  for (std::string_view candidate : {"<=", ">=", "==", "!=", "<", ">"}) {
    at = condition.find(candidate);
    if (at != std::string_view::npos) {
      op = candidate;
      break;
    }
  }
  ConditionSide left;
  ConditionSide right;
  int error = 0;
  if (at == std::string_view::npos) {
    // A lone value is tested against 0, so a boolean symbol holding -1 is true and one holding 0
    // is false.
    op = "!=";
    // The last character dropped is the blank that `IfCommand` leaves in front of THEN. The size
    // check keeps an empty condition from wrapping below zero.
    error = ReadSide(scope, condition.substr(0, condition.empty() ? 0 : condition.size() - 1), left);
    if (error == 0) error = ReadSide(scope, "0", right);
  } else {
    error = ReadSide(scope, condition.substr(0, at), left);
    if (error == 0) error = ReadSide(scope, condition.substr(at + op.size()), right);
  }
  if (error != 0) return error;
  if (left.Type != ValueType::Untyped && right.Type != ValueType::Untyped && left.Type != right.Type)
    return kScriptTypesMixed;
  // At least one side must contain a symbol, so `1 < 2` is refused.
  if (left.Type == ValueType::Untyped && right.Type == ValueType::Untyped) return kScriptCannotSolve;
  ValueType type = left.Type != ValueType::Untyped ? left.Type : right.Type;
  if (type == ValueType::Label) return kScriptCannotSolve;
  int order = 0;
  if (type == ValueType::String) {
    order = left.Text.compare(right.Text);
  } else {
    std::int64_t a = LeadingNumber(left.Text);
    std::int64_t b = LeadingNumber(right.Text);
    // Compared rather than subtracted, so no difference can overflow.
    order = a < b ? -1 : (a > b ? 1 : 0);
  }
  // Written only on success; after an error the caller's value is unchanged.
  result = Compare(op, order);
  return 0;
}

}  // namespace ravenpost::script
