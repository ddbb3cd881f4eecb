// Window state in the configuration store.
#include "ui/windowstate.h"

#include <algorithm>
#include <string>

#include "common/config.h"
#include "common/fileio.h"
#include "common/settings.h"

namespace ravenpost {

namespace {

constexpr const char* kSection = "Environment";

// A FileError from the store is answered with the number in defaultValue, so "8000" still gives
// 8000; other exceptions pass through.
short Number(const char* name, const char* defaultValue) {
  try {
    return ReadNumber16(kSection, name, defaultValue);
  } catch (const FileError&) {
    return static_cast<short>(LeadingNumber(defaultValue));
  }
}

bool Write(const char* name, long long value) {
  return WriteSetting(kApplication, kSection, name, std::to_string(value));
}

}  // namespace

short ToTwips(int pixels) {
  // The product is formed in 64 bits, since a large pixel count times 15 can overflow an int
  // before the clamp is reached. 3000 pixels make 45000 twips and are stored as 32767, which
  // ToPixels turns into 2184.
  return static_cast<short>(std::clamp(static_cast<long long>(pixels) * kTwipsPerPixel, -32768LL, 32767LL));
}

int ToPixels(short twips) { return twips / kTwipsPerPixel; }

WindowStateValues ReadWindowState() {
  WindowStateValues v;
  v.State = Number("WindowState", "0");
  // A first start has no place of its own yet: all zeros, centred.
  const bool stored = !ReadSetting(kApplication, kSection, "WindowXsize", "").empty();
  if (!stored) v.Width = v.Height = 0;
  if (v.State == 0 && stored) {
    v.X = Number("WindowXpos", "0");
    v.Y = Number("WindowYpos", "0");
    v.Width = Number("WindowXsize", "8000");
    v.Height = Number("WindowYsize", "6000");
  }
  v.InBoxVisible = Number("InBoxVisible", "0") != 0;
  v.OutBoxVisible = Number("OutBoxVisible", "0") != 0;
  v.InboxTop = Number("InboxTop", "0");
  v.InboxLeft = Number("InboxLeft", "0");
  v.OutboxTop = Number("OutboxTop", "0");
  v.OutboxLeft = Number("OutboxLeft", "0");
  return v;
}

bool WriteWindowState(const WindowStateValues& v) {
  bool ok = Write("Windowstate", v.State);
  // Write stands before ok in these lines, so a failed key does not stop the later ones from being
  // written, yet one failure makes the result false.
  ok = Write("WindowXpos", v.X) && ok;
  ok = Write("WindowYpos", v.Y) && ok;
  ok = Write("WindowXsize", v.Width) && ok;
  ok = Write("WindowYsize", v.Height) && ok;
  ok = Write("InboxTop", v.InboxTop) && ok;
  ok = Write("InboxLeft", v.InboxLeft) && ok;
  ok = Write("OutboxTop", v.OutboxTop) && ok;
  ok = Write("OutboxLeft", v.OutboxLeft) && ok;
  ok = Write("InBoxVisible", v.InBoxVisible ? -1 : 0) && ok;
  ok = Write("OutBoxVisible", v.OutBoxVisible ? -1 : 0) && ok;
  return ok;
}

}  // namespace ravenpost
