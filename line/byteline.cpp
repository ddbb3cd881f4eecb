/*
 * Moves arrived bytes from the line to the end of ReceiveBuffer or drops both; without a Line
 * there is simply nothing to move.
 */
#include "line/byteline.h"

namespace ravenpost {

std::string UucpLine::PollLineInput() {
  if (Line == nullptr || !Line->InputWaiting()) return {};
  std::string chunk = Line->TakeInput();
  ReceiveBuffer += chunk;
  return chunk;
}

void UucpLine::MoveLineInput() {
  if (Line != nullptr && Line->InputWaiting()) Line->TakeInputInto(ReceiveBuffer);
}

void UucpLine::DiscardInput() {
  ReceiveBuffer.clear();
  if (Line != nullptr) Line->DiscardInput();
}

}  // namespace ravenpost
