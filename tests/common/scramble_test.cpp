// Password scrambling round trips and forms.
#include <gtest/gtest.h>

#include "common/scramble.h"
#include "common/settings.h"

namespace ravenpost {
namespace {

const std::string& Key() { return BuiltInScrambleKey(); }

TEST(Scramble, KeyIsFortySevenCharacters) { EXPECT_EQ(Key().size(), 47u); }

// Each start byte from 1 to 255 is tried with all 256 character codes, NUL included, so neither
// direction may treat the text as ending at a NUL. The scrambled form is 2 + 512 digits long.
TEST(Scramble, EveryCodeSurvivesWithEveryStartByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  for (int s = 1; s <= 255; ++s) {
    std::string scrambled = ScrambleWithStart(static_cast<unsigned char>(s), Key(), all);
    ASSERT_EQ(scrambled.size(), 2u + 2 * 256);
    ASSERT_EQ(ScramblePassword("D", Key(), scrambled), all) << "start " << s;
  }
}

TEST(Scramble, TwoScramblesDifferAndBothUnscramble) {
  std::string a = ScramblePassword("E", Key(), "Secret1");
  std::string b;
  // Two calls may happen to pick the same start byte and give equal results, so up to 20 tries are
  // made before the test fails. The mode letter is taken in either case.
  for (int i = 0; i < 20 && (b.empty() || b == a); ++i) b = ScramblePassword("e", Key(), "Secret1");
  EXPECT_NE(a, b);
  EXPECT_EQ(ScramblePassword("d", Key(), a), "Secret1");
  EXPECT_EQ(ScramblePassword("D", Key(), b), "Secret1");
}

TEST(Scramble, Forms) {
  std::string empty = ScramblePassword("E", Key(), "");
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_NE(empty.find_first_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(ScramblePassword("D", Key(), empty), "");
  EXPECT_EQ(ScramblePassword("X", Key(), "abc"), "");
  EXPECT_EQ(ScramblePassword("E", "", "abc"), "");
  // Upper-case hex, and the key wraps after 47 characters.
  std::string longer(60, 'z');
  // Characters 48 to 60 of the text use the start of the key again. The fixed start byte 0x0A
  // shows up as the first two digits, with its leading zero.
  std::string s = ScrambleWithStart(0x0A, Key(), longer);
  EXPECT_EQ(s.substr(0, 2), "0A");
  EXPECT_EQ(s.find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(ScramblePassword("D", Key(), s), longer);
  // A pair that is not hexadecimal reads as 0 instead of failing.
  EXPECT_EQ(ScramblePassword("D", Key(), "01ZZ").size(), 1u);
}

}  // namespace
}  // namespace ravenpost
