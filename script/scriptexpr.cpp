// `SolveExpression`: turns an expression, after the name pass, into its
// value and type: symbol tokens are substituted, then the text is read as
// arithmetic or as a string constant with connection variables.
//
// A malformed token, an unknown symbol number, a failed arithmetic or a value
// longer than kMaxValueLength gives kScriptCannotSolve. Variable values go in
// as raw pieces, so escapes and blank removal never touch a password.
#include <array>
#include <string>
#include <string_view>

#include "script/scriptpieces.h"
#include "script/scripttext.h"
#include "script/scriptvalues.h"

namespace ravenpost::script {

namespace {

// The order in which `SubstituteDollarVariables` tries the names.
// clang-format off
constexpr std::array<std::string_view, 10> kDollarNames = {
    "$USERID",     "$PASSWORD",       "$USERID2",       "$PASSWORD2", "$UUCPLOGIN",
    "$UUCPPASSWORD", "$REMOTEHOSTNAME", "$LOCALHOSTNAME", "$SUCCESS",   "$FAILURE"};
// clang-format on

std::string DollarValue(const ValueScope& scope, std::size_t index) {
  const ScriptVariables& v = scope.Variables;
  switch (index) {
    case 0: return v.UserId;
    case 1: return v.Password;
    case 4: return v.UucpLogin;
    case 5: return v.UucpPassword;
    case 6: return v.RemoteHostName;
    case 7: return v.LocalHostName;
    case 8:
    case 9: {
      std::size_t symbol = index == 8 ? kSymbolSuccess : kSymbolFailure;
      return symbol < scope.Symbols.size() ? std::to_string(scope.Symbols[symbol].Number) : "0";
    }
    default: return {};  // "$USERID2" and "$PASSWORD2" are always empty
  }
}

// `SubstituteSymbols`: every token left to right; inserted values are not
// scanned again, so a value holding the mark cannot loop.
bool SubstituteSymbols(const ValueScope& scope, const std::string& s, Pieces& pieces, ValueType& type) {
  std::size_t from = 0;
  std::size_t total = 0;
  pieces.clear();
  for (;;) {
    std::size_t p = s.find(kSymbolMark, from);
    std::string head = s.substr(from, p == std::string::npos ? std::string::npos : p - from);
    total += head.size();
    if (!head.empty()) pieces.push_back({head, false});
    if (p == std::string::npos) break;
    int number = TokenNumberAt(s, p);
    if (number < 0 || static_cast<std::size_t>(number) >= scope.Symbols.size()) return false;
    const Symbol& symbol = scope.Symbols[number];
    if (symbol.Type == ValueType::String) {
      pieces.push_back({symbol.Text, true});
    } else {
      pieces.push_back({std::to_string(symbol.Number), false});
    }
    total += pieces.back().Text.size();
    if (total > kMaxValueLength) return false;
    type = symbol.Type;
    from = p + kSymbolTokenLength;
  }
  return true;
}

bool LiteralContains(const Pieces& pieces, std::string_view part) {
  for (const Piece& piece : pieces) {
    if (!piece.Raw && Contains(piece.Text, part)) return true;
  }
  return false;
}

// `SubstituteDollarVariables`: only the first name found is replaced.
void SubstituteDollarVariables(const ValueScope& scope, Pieces& pieces) {
  for (std::size_t index = 0; index < kDollarNames.size(); ++index) {
    std::string_view name = kDollarNames[index];
    if (!LiteralContains(pieces, name)) continue;
    std::string value = DollarValue(scope, index);
    Pieces out;
    for (Piece& piece : pieces) {
      if (piece.Raw) {
        out.push_back(std::move(piece));
        continue;
      }
      std::size_t from = 0;
      for (std::size_t p; (p = piece.Text.find(name, from)) != std::string::npos;) {
        out.push_back({piece.Text.substr(from, p - from), false});
        out.push_back({value, true});
        from = p + name.size();
      }
      out.push_back({piece.Text.substr(from), false});
    }
    pieces = std::move(out);
    return;
  }
}

}  // namespace

bool DollarVariableValue(const ValueScope& scope, std::string_view name, std::string& value) {
  for (std::size_t index = 0; index < kDollarNames.size(); ++index) {
    if (kDollarNames[index] == name) {
      value = DollarValue(scope, index);
      return true;
    }
  }
  return false;
}

int SolveExpression(const ValueScope& scope, ValueType& type, std::string& text) {
  std::string o = TrimBlanks(text);
  std::string u = UpperAscii(o);
  type = ValueType::Untyped;
  if (Contains(u, std::string_view(&kSymbolMark, 1))) {
    Pieces pieces;
    if (!SubstituteSymbols(scope, u, pieces, type)) return kScriptCannotSolve;
    if (type == ValueType::String) {
      if (LiteralContains(pieces, "$")) SubstituteDollarVariables(scope, pieces);
      if (!FinishStringPieces(std::move(pieces), u)) return kScriptCannotSolve;
    } else {
      u = Flatten(pieces);
      if (type == ValueType::Integer && !EvaluateArithmetic(u)) return kScriptCannotSolve;
    }
  } else if (Contains(u, "\"") || Contains(u, "$")) {
    Pieces pieces{{Contains(u, "$") ? u : o, false}};
    if (Contains(u, "$")) SubstituteDollarVariables(scope, pieces);
    type = ValueType::String;
    if (!FinishStringPieces(std::move(pieces), u)) return kScriptCannotSolve;
  } else {
    type = ValueType::Integer;
    if (!EvaluateArithmetic(u)) return kScriptCannotSolve;
  }
  text = std::move(u);
  return 0;
}

}  // namespace ravenpost::script
