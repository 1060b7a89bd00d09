// The one reader of numeric ZIRORI_ settings: bounds at their edge and one
// past, and every malformed spelling refused with the name and the value.
#include "settings.h"

#include <gtest/gtest.h>

namespace {

using zirori::settings::kScrapeDeadlineMs;
using zirori::settings::kSimLockTimeoutMs;
using zirori::settings::kTimeoutMs;
using zirori::settings::NumberSetting;
using zirori::settings::ParseNumber;

struct Case {
  const NumberSetting* setting;
  const char* text;
  bool accepted;
  // Compared only when accepted is true; the 0 in refused rows is a filler.
  int64_t value;
};

TEST(Settings, NumbersAreTakenWithinTheirBoundsAndRefusedOutside) {
  // Empty text counts as accepted and yields the setting's own default, such as 5000 for
  // kTimeoutMs. Leading zeros are legal, so the length of the text alone cannot decide overflow.
  // 9999999999999999999 exceeds int64_t but would fit an unsigned 64-bit integer, while the longer
  // run of nines fits neither.
  const Case cases[] = {
      {&kTimeoutMs, "", true, 5000},
      {&kTimeoutMs, "1", true, 1},
      {&kTimeoutMs, "600000", true, 600000},
      {&kTimeoutMs, "000000000000000000000000600000", true, 600000},
      {&kTimeoutMs, "0", false, 0},
      {&kTimeoutMs, "600001", false, 0},
      {&kTimeoutMs, "9223372036854", false, 0},
      {&kTimeoutMs, "99999999999999999999999", false, 0},
      {&kTimeoutMs, "9999999999999999999", false, 0},
      {&kTimeoutMs, "-5", false, 0},
      {&kTimeoutMs, "+5", false, 0},
      {&kTimeoutMs, " 5", false, 0},
      {&kTimeoutMs, "5ms", false, 0},
      {&kTimeoutMs, "0x10", false, 0},
      {&kScrapeDeadlineMs, "", true, 4000},
      {&kScrapeDeadlineMs, "100", true, 100},
      {&kScrapeDeadlineMs, "99", false, 0},
      {&kScrapeDeadlineMs, "3600001", false, 0},
      {&kSimLockTimeoutMs, "", true, 30000},
      {&kSimLockTimeoutMs, "0", true, 0},
      {&kSimLockTimeoutMs, "3600000", true, 3600000},
      {&kSimLockTimeoutMs, "3600001", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects -1, so a refused call that stored anything, even 0, shows up below.
    int64_t value = -1;
    std::string error;
    EXPECT_EQ(ParseNumber(*c.setting, c.text, &value, &error), c.accepted) << c.setting->name << "=" << c.text;
    if (c.accepted) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(value, -1) << "a refused value is not stored: " << c.text;
      // Overflow, range and spelling errors share this one wording, with the text echoed
      // unchanged: " 5" keeps its space. For "600001" the message ends "from 1 to 600000 is
      // needed".
      EXPECT_EQ(error, std::string(c.setting->name) + "=" + c.text + " is refused: a whole number of milliseconds from " +
                           std::to_string(c.setting->min) + " to " + std::to_string(c.setting->max) + " is needed");
    }
  }
}

}  // namespace
