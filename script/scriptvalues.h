// Values of the script language: the symbol table, expression evaluation
// (`SolveExpression`), string constants and their escapes, connection
// variables, declarations and `IF` conditions.
//
// Every value is text with a type code. Failures are small error numbers
// (kScriptCannotSolve and the like) or false; nothing throws, every index
// is checked, and a value never grows past kMaxValueLength.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/script.h"

namespace ravenpost::script {

enum class ValueType : std::int16_t { Untyped = 0, Label = 1, Integer = 2, String = 3, Boolean = 4 };

constexpr std::size_t kMaxSymbols = 1000;       // the token holds three digits
constexpr std::size_t kMaxValueLength = 65536;  // longer texts fail as "Cannot solve expression"
// Not a script error number: storing a number outside 16 bits.
constexpr int kArithmeticOverflow = -6;

struct Symbol {
  std::string Name;  // upper case
  ValueType Type = ValueType::Untyped;
  std::int32_t Number = 0;  // label: its line; INTEGER, BOOLEAN: the value
  std::string Text;         // STRING: the value
};

// Symbol numbers of the four fixed symbols.
constexpr int kSymbolTrue = 0;
constexpr int kSymbolFalse = 1;
constexpr int kSymbolSuccess = 2;
constexpr int kSymbolFailure = 3;

// What an expression can read: the symbols and the connection variables.
struct ValueScope {
  std::vector<Symbol>& Symbols;
  const ScriptVariables& Variables;
};

void EnterFixedSymbols(std::vector<Symbol>& symbols);

// `SolveExpression`: replaces text by its value and sets type; returns 0 or
// kScriptCannotSolve.
int SolveExpression(const ValueScope& scope, ValueType& type, std::string& text);

// `ConvertStringConst`: "<CR>", "<LF>", backslash escapes and carets.
std::string ConvertStringConst(std::string_view text);

// `EvaluateArithmetic`: true with the result in text; false leaves text as it was.
bool EvaluateArithmetic(std::string& text);

std::string GetVaribName(std::string_view line);
std::string VaribValue(const ValueScope& scope, std::string_view line);
// `DollarVariableValue`: the value of a connection variable named exactly; false if none.
bool DollarVariableValue(const ValueScope& scope, std::string_view name, std::string& value);

// `AssignVariable`: 0, kArithmeticOverflow, or kScriptCannotSolve for a bad symbol number.
int AssignVariable(std::vector<Symbol>& symbols, int number, std::string_view value);
// A declaration's initial number; kArithmeticOverflow outside 16 bits.
int WholeNumber16(std::string_view text, std::int32_t& number);

// `IF` condition (the text between "IF" and "THEN"); returns 0 or an error number.
int EvaluateCondition(const ValueScope& scope, std::string_view condition, bool& result);

}  // namespace ravenpost::script
