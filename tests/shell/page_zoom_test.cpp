/*
 * Checks that zoom steps stay on tenths between 0.8 and 2.0 and that a saved zoom survives a
 * reload.
 */
#include "shell/window/page_zoom.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace velmor::shell {
namespace {

TEST(PageZoom, StepsInTenthsWithinBounds) {
  struct Case {
    double from;
    int direction;
    double to;
  };
  // Direction 0 resets to 1.0. Off-grid values land on tenths (1.0499 up gives 1.1), and 3.0 down
  // gives 2.0, the upper bound.
  for (const Case& c :
       {Case{1.0, 1, 1.1}, Case{1.0, -1, 0.9}, Case{0.8, -1, 0.8}, Case{2.0, 1, 2.0},
        Case{1.9, 1, 2.0}, Case{1.7, 0, 1.0}, Case{1.0499, 1, 1.1}, Case{3.0, -1, 2.0}}) {
    EXPECT_NEAR(stepZoom(c.from, c.direction), c.to, 1e-9) << c.from << " " << c.direction;
  }
  // Ten steps up and ten down land where they started, without drift.
  double z = 1.0;
  for (int i = 0; i < 10; ++i) z = stepZoom(z, 1);
  for (int i = 0; i < 10; ++i) z = stepZoom(z, -1);
  EXPECT_DOUBLE_EQ(z, 1.0);
}

TEST(PageZoom, RemembersAndRefusesWhatIsNotAZoom) {
  testing::TempDir dir;
  const auto file = dir.path() / "window_zoom.json";
  // No file exists yet, so the default applies.
  EXPECT_DOUBLE_EQ(loadZoom(file), 1.0);
  saveZoom(file, 1.3);
  EXPECT_NEAR(loadZoom(file), 1.3, 1e-9);
  // Out of range, wrong type, wrong shape, unparsable, missing key.
  for (const char* text : {"{\"zoom\": 7}", "{\"zoom\": \"1.2\"}", "[1.2]", "not json", "{}"}) {
    testing::writeText(file, text);
    EXPECT_DOUBLE_EQ(loadZoom(file), 1.0) << text;
  }
}

}  // namespace
}  // namespace velmor::shell
