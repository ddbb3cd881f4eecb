// The window state in the "Environment" section: the main window's place
// and size in twips, and where and whether the In box and Out box were open.
#pragma once

namespace ravenpost {

// Twips of one logical pixel (1440 per inch at 96 pixels per inch).
inline constexpr int kTwipsPerPixel = 15;

struct WindowStateValues {
  short State = 0;  // 0 normal, 1 minimised, 2 maximised
  short X = 0, Y = 0, Width = 8000, Height = 6000;
  bool InBoxVisible = false, OutBoxVisible = false;
  short InboxTop = 0, InboxLeft = 0, OutboxTop = 0, OutboxLeft = 0;
};

// A stored value that is not a 16-bit number reads as its default; with
// no place stored (a first start) the place and size are all zeros.
WindowStateValues ReadWindowState();
// Values beyond the 16-bit range are stored at its edge, so the next
// start can read them back. False when the store could not be written.
bool WriteWindowState(const WindowStateValues& values);
// Pixels to stored twips and back, kept within the 16-bit range.
short ToTwips(int pixels);
int ToPixels(short twips);

}  // namespace ravenpost
