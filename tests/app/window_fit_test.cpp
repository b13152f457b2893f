/*
 * Checks fit_window with a table of monitor sizes and scales, then with sides and scales that are
 * not numbers. An empty result means the window keeps its size.
 */
#include "app/window_fit.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using b2::app::fit_window;
using b2::app::WindowSize;

struct FitCase {
  double width;
  double height;
  double scale;
  std::optional<WindowSize> expected;
};

class WindowFit : public ::testing::TestWithParam<FitCase> {};

// The expected sizes fit a margin of 40 in width and 90 in height, a 16:9 shape and a floor of 640
// x 360. At 1366 x 768 the height leaves 678 and the width follows as 1205; at 1920 x 1080 with
// scale 1.5 the usable 1280 x 720 gives 1120 x 630.
TEST_P(WindowFit, ShrinksOnlyWhenTheMonitorIsTooSmall) {
  const auto& c = GetParam();
  auto got = fit_window(c.width, c.height, c.scale);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.width << "x" << c.height << " @" << c.scale;
  if (got) {
    EXPECT_EQ(got->width, c.expected->width);
    EXPECT_EQ(got->height, c.expected->height);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowFit,
    ::testing::Values(FitCase{1920, 1080, 1.0, std::nullopt}, FitCase{1920, 1080, 0.5, std::nullopt},
                      FitCase{1320, 810, 1.0, std::nullopt}, FitCase{1319, 810, 1.0, WindowSize{1279, 719}},
                      FitCase{1366, 768, 1.0, WindowSize{1205, 678}}, FitCase{1920, 1080, 1.5, WindowSize{1120, 630}},
                      FitCase{1280, 800, 1.0, WindowSize{1240, 698}}, FitCase{1024, 768, 1.0, WindowSize{984, 554}},
                      FitCase{800, 600, 1.0, WindowSize{760, 428}}, FitCase{640, 480, 1.0, WindowSize{640, 360}}));

TEST(WindowFitEdges, NanScaleCountsAsOneAndNanSidesAreIgnored) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(fit_window(1920, 1080, nan).has_value());
  // The height alone decides when the width is not a number.
  auto got = fit_window(nan, 768, 1.0);
  ASSERT_TRUE(got.has_value());
  // The same height as in the 1366 x 768 row of the table: 768 less 90.
  EXPECT_EQ(got->height, 678);
  EXPECT_FALSE(fit_window(nan, nan, 1.0).has_value());
}

}  // namespace
