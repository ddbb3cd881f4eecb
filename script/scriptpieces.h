// A value text under construction, split into pieces: literal pieces are
// script text still to be read as string constants; raw pieces are values
// of variables, which the escapes and the blank and quote removal of
// string constants must not alter.
//
// Internal to the interpreter; joining fails only when the result would
// exceed kMaxValueLength.
#pragma once

#include <string>
#include <vector>

namespace ravenpost::script {

struct Piece {
  std::string Text;
  bool Raw = false;
};
using Pieces = std::vector<Piece>;

// Raw pieces in double quotes, as a variable's text reads in an expression.
std::string Flatten(const Pieces& pieces);
// `FinishStringValue` over the pieces after `ConvertStringConst` on each
// literal piece; false when the value grows too long.
bool FinishStringPieces(Pieces pieces, std::string& out);

}  // namespace ravenpost::script
