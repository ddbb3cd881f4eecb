// Expressions, string constants, arithmetic, declarations and conditions,
// evaluated against a small symbol table: N (INTEGER 4), S and T (STRING),
// B (BOOLEAN TRUE) and a label at line 7.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/scripttext.h"
#include "script/scriptvalues.h"

namespace ravenpost::script {
namespace {

// Each test hands script text to one function of the value code and compares the error code, type
// or text that comes back. Where symbols matter, Tokens turns names in braces into index tokens,
// and Scope passes the symbol table and variables to the call. The fixture is built anew for each
// test, so a test may overwrite entries without disturbing the next.
class ValuesTest : public ::testing::Test {
 protected:
  // Tests address entries by plain numbers such as 4 and 5, so the order matters: an entry put
  // before N would shift S from 5 to 6.
  ValuesTest() {
    EnterFixedSymbols(symbols);
    symbols.push_back({"N", ValueType::Integer, 4, {}});           // 4
    symbols.push_back({"S", ValueType::String, 0, "Abc"});         // 5
    symbols.push_back({"T", ValueType::String, 0, "a \"q\" ^M"});  // 6
    symbols.push_back({"B", ValueType::Boolean, -1, {}});          // 7
    symbols.push_back({"L", ValueType::Label, 7, {}});             // 8
    variables = {"joe", "p a+ss^M", "nuucp", "uu", "remote", "local"};
  }

  // Names are written as {N} and the like and become tokens first.
  std::string Tokens(std::string text) const {
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      std::string key = "{" + symbols[i].Name + "}";
      // The search starts from the front after each replacement, so a name used twice, as in {S} +
      // {S}, is replaced twice.
      for (std::size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), SymbolToken(int(i)));
    }
    return text;
  }

  ValueScope Scope() { return ValueScope{symbols, variables}; }

  std::vector<Symbol> symbols;
  ScriptVariables variables;
};

struct ExpressionCase {
  const char* Expression;
  int Error;
  ValueType Type;
  const char* Value;
};

// Operators of one rank go from left to right, 3-6-2 being (3-6)-2 = -5, and division drops the
// fraction toward zero, so -7 / 2 is -3. The product 65536*65536 is 2 to the power 32, too large
// for a 32-bit number, and is refused instead of wrapping round to 0.
TEST_F(ValuesTest, SolveExpressionGivesValueAndType) {
  // clang-format off
  const ExpressionCase cases[] = {
      {"{N} * 2 + 1", 0, ValueType::Integer, "9"},
      {"({N} + 2) * 2", 0, ValueType::Integer, "12"},
      {"{N} / 3", 0, ValueType::Integer, "1"},
      {"-4", 0, ValueType::Integer, "-4"},
      {"-7 / 2", 0, ValueType::Integer, "-3"},
      {"3-6-2", 0, ValueType::Integer, "-5"},
      {"4--2", 0, ValueType::Integer, "6"},
      {"2*-3", 0, ValueType::Integer, "-6"},
      {"2*(3+4)-((1))", 0, ValueType::Integer, "13"},
      {"7 / 0", kScriptCannotSolve, ValueType::Integer, ""},
      {"{N} / ({N} - 4)", kScriptCannotSolve, ValueType::Integer, ""},
      {"AB", 0, ValueType::Integer, "0"},
      {"X", 0, ValueType::Integer, "0"},
      {"ABC", kScriptCannotSolve, ValueType::Integer, ""},
      {"(2", kScriptCannotSolve, ValueType::Integer, ""},
      {"()", kScriptCannotSolve, ValueType::Integer, ""},
      {")1(", kScriptCannotSolve, ValueType::Integer, ""},
      {"5*", kScriptCannotSolve, ValueType::Integer, ""},
      {"*5", kScriptCannotSolve, ValueType::Integer, ""},
      {"99999999999", kScriptCannotSolve, ValueType::Integer, ""},
      {"65536*65536", kScriptCannotSolve, ValueType::Integer, ""},
      {"\"Hello<CR>\"", 0, ValueType::String, "Hello\r"},
      {"\"abc\" + \"def\"", 0, ValueType::String, "abcdef"},
      {"\"a b\" + \"c+d\"", 0, ValueType::String, "a bc+d"},
      {"$USERID + \"<CR>\"", 0, ValueType::String, "joe\r"},
      {"$USERID + $PASSWORD", 0, ValueType::String, "joe$PASSWORD"},
      {"$USERID2", 0, ValueType::String, "joe2"},
      {"$UUCPLOGIN + \"<cr>\"", 0, ValueType::String, "nuucp\r"},
      {"\"x\" + $REMOTEHOSTNAME", 0, ValueType::String, "Xremote"},
      {"$SUCCESS", 0, ValueType::String, "0"},
      // A password is sent as it is: no blank, "+" or escape of it is touched.
      {"$PASSWORD + \"<CR>\"", 0, ValueType::String, "p a+ss^M\r"},
      {"{S} + \"d\"", 0, ValueType::String, "AbcD"},
      {"{S}", 0, ValueType::String, "Abc"},
      {"{T} + \"!\"", 0, ValueType::String, "a \"q\" ^M!"},
      {"{B}", 0, ValueType::Boolean, "-1"},
      {"{TRUE}", 0, ValueType::Boolean, "-1"},
      {"{L}", 0, ValueType::Label, "7"},
      {"\xA7" "9", kScriptCannotSolve, ValueType::Untyped, ""},
      {"\xA7" "999", kScriptCannotSolve, ValueType::Untyped, ""},
      {"\xA7" "0x1", kScriptCannotSolve, ValueType::Untyped, ""},
  };
  // clang-format on
  for (const ExpressionCase& c : cases) {
    // The expression goes in and the value comes out through the same string, so each case needs
    // its own copy.
    std::string text = Tokens(c.Expression);
    ValueType type = ValueType::Untyped;
    int error = SolveExpression(Scope(), type, text);
    EXPECT_EQ(error, c.Error) << c.Expression;
    if (c.Error == 0) {
      EXPECT_EQ(type, c.Type) << c.Expression;
      EXPECT_EQ(text, c.Value) << c.Expression;
    }
  }
}

TEST_F(ValuesTest, StringValuesStayBounded) {
  // The expression stays short; only the joined result would reach 80000 characters, and it is
  // refused, not cut.
  symbols[5].Text = std::string(40000, 'x');
  std::string text = Tokens("{S} + {S}");
  ValueType type = ValueType::Untyped;
  EXPECT_EQ(SolveExpression(Scope(), type, text), kScriptCannotSolve);
  // A value holding the token mark is not scanned again.
  symbols[5].Text = Tokens("a{S}");
  text = Tokens("{S}");
  EXPECT_EQ(SolveExpression(Scope(), type, text), 0);
  // One replacement gives a and the token. A second pass would insert the text again and give aa
  // and the token.
  EXPECT_EQ(text, "a" + SymbolToken(5));
}

TEST(ConvertStringConst, Escapes) {
  // A caret takes 64 from the code of the next character in upper case: M is 77 and gives 13, [ is
  // 91 and gives 27. The digit 1 is out of range and stays as written. The pairs hold std::string
  // because ^@ gives a zero byte, where a C string would end.
  const std::pair<std::string, std::string> cases[] = {
      {"Hello<CR>", "Hello\r"},
      {"a<cr>b<Lf>", "a\rb\n"},
      {"<C<CR>R>", "<C\rR>"},
      {"^M^m", "\r\r"},
      {"^[^_^^", "\x1b\x1f\x1e"},
      {"^1^", "^1^"},
      {"^@", std::string(1, '\0')},
      {"^z^Z", "\x1a\x1a"},
      {"\\<CR>", "\\\r"},
      {"a\\\"b", "a\"b"},
      {"ab\\\"", "ab\\\""},
      {"\\\\\"", "\\\""},
      {"\\<LF", "<LF"},
      {"\\\\\\\\", "\\\\"},
      {"\\^M", "\r"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ConvertStringConst(in), out) << in;
}

// The name ends at a blank or an equals sign, whichever comes first; a missing name gives an empty
// string.
TEST(GetVaribName, NamesWithAndWithoutBlanks) {
  // clang-format off
  const std::pair<const char*, const char*> cases[] = {
      {"INTEGER COUNT=5", "COUNT"},   {"INTEGER COUNT = 5", "COUNT"}, {"INTEGER COUNT= 5", "COUNT"},
      {"INTEGER COUNT =5", "COUNT"},  {"INTEGER COUNT", "COUNT"},     {"INTEGER", ""},
      {"STRING = \"x\"", ""},         {"BOOLEAN   FLAG", "FLAG"},
  };
  // clang-format on
  for (const auto& [line, name] : cases) EXPECT_EQ(GetVaribName(line), name) << line;
}

// A missing initial value and an unclosed quote both give an empty string, so the result alone
// does not tell them apart.
TEST_F(ValuesTest, VaribValueReadsInitialValues) {
  // clang-format off
  const std::pair<const char*, const char*> cases[] = {
      {"INTEGER N = 2*3", "6"},
      {"BOOLEAN B = TRUE", "-1"},
      {"BOOLEAN B = FALSE", "0"},
      {"STRING S = \"Hello World\"", "Hello World"},
      {"STRING S = \"a<CR>\"", "a\r"},
      {"STRING S = $USERID", "joe"},
      {"STRING S = \"1-x\"", "1-x"},
      {"INTEGER N", ""},
      {"STRING S = \"", ""},
  };
  // clang-format on
  for (const auto& [line, value] : cases) EXPECT_EQ(VaribValue(Scope(), line), value) << line;
}

TEST_F(ValuesTest, AssignVariableChecksRange) {
  EXPECT_EQ(AssignVariable(symbols, 4, "32767"), 0);
  EXPECT_EQ(symbols[4].Number, 32767);
  EXPECT_EQ(AssignVariable(symbols, 4, "-32768"), 0);
  // Numbers must fit 16 signed bits, so 32768 is the first one refused.
  EXPECT_EQ(AssignVariable(symbols, 4, "32768"), kArithmeticOverflow);
  // Leading digits count and the rest is dropped; without leading digits the value is 0, and
  // neither is an error.
  EXPECT_EQ(AssignVariable(symbols, 4, "12abc"), 0);
  EXPECT_EQ(symbols[4].Number, 12);
  EXPECT_EQ(AssignVariable(symbols, 4, "abc"), 0);
  EXPECT_EQ(symbols[4].Number, 0);
  EXPECT_EQ(AssignVariable(symbols, 5, "new text"), 0);
  EXPECT_EQ(symbols[5].Text, "new text");
  EXPECT_EQ(AssignVariable(symbols, 99, "1"), kScriptCannotSolve);
}

struct ConditionCase {
  const char* Condition;
  int Error;
  bool Holds;
};

// Two plain numbers are refused, while 3 < {N} is solved. A left side that cannot be solved is an
// error; such a right side only makes the condition false.
TEST_F(ValuesTest, Conditions) {
  // Same text as S under another index, so the equality case shows that texts are compared, not
  // positions.
  symbols.push_back({"U", ValueType::String, 0, "Abc"});  // 9
  const ConditionCase cases[] = {
      {"{N} == 4", 0, true},
      {"{N} != 4", 0, false},
      {"{N} <= 4", 0, true},
      {"{N} >= 5", 0, false},
      {"{N} < 5", 0, true},
      {"{N} > 3", 0, true},
      {"3 < {N}", 0, true},
      {"{S} == {U}", 0, true},
      {"{S} != {T}", 0, true},
      {"{B} ", 0, true},
      {"{SUCCESS} ", 0, false},
      {"{B} == {TRUE}", 0, true},
      {"{N} == {S}", kScriptTypesMixed, false},
      {"{N} == {B}", kScriptTypesMixed, false},
      {"1 == 1", kScriptCannotSolve, false},
      {"{L} == 7", kScriptCannotSolve, false},
      {"{N} == 7 / 0", 0, false},
      {"{N} / 0 == 1", kScriptCannotSolve, false},
      {"", kScriptCannotSolve, false},
  };
  symbols[kSymbolSuccess].Name = "SUCCESS";
  for (const ConditionCase& c : cases) {
    // Starting from the opposite of the expected answer makes a call that leaves it untouched
    // fail.
    bool holds = !c.Holds;
    int error = EvaluateCondition(Scope(), Tokens(c.Condition), holds);
    EXPECT_EQ(error, c.Error) << c.Condition;
    if (c.Error == 0) {
      EXPECT_EQ(holds, c.Holds) << c.Condition;
    }
  }
}

}  // namespace
}  // namespace ravenpost::script
