/*
 * Fixes the exact text of the progress records and the arithmetic behind their numbers. Records
 * are mostly compared as strings, since parsing would hide key order, spacing and number format.
 * The emit test then checks that the same text reaches an event sink and that a failing sink comes
 * back as a failed status.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pass_test_util.hpp"
#include "patcher/progress.hpp"

using namespace b2::patcher;

TEST(ProgressJson, CheckingRecordIsCompactWithKeysInOrder) {
  PatchProgress p;
  p.status = "checking";
  EXPECT_EQ(progress_json(p),
            R"({"status":"checking","current_file":"","files_total":0,"files_done":0,"bytes_downloaded":0,)"
            R"("bytes_total":0,"speed_bps":0,"percent":0.0,"eta_seconds":0})");
}

TEST(ProgressJson, DownloadingRecordCarriesEveryValue) {
  // The byte count is the largest 64-bit unsigned value, which would be rounded if it passed
  // through a double.
  PatchProgress p{"downloading", "Data\\Maps\\a \"b\".pak", 7, 3, 18446744073709551615ull, 1000, 250, 12.5, 3};
  EXPECT_EQ(progress_json(p),
            R"({"status":"downloading","current_file":"Data\\Maps\\a \"b\".pak","files_total":7,"files_done":3,)"
            R"("bytes_downloaded":18446744073709551615,"bytes_total":1000,"speed_bps":250,"percent":12.5,)"
            R"("eta_seconds":3})");
}

TEST(ProgressJson, NamesAreEscapedAndInvalidBytesReplaced) {
  PatchProgress p;
  // The byte FF never occurs in valid UTF-8, so it becomes the replacement character EF BF BD,
  // while the valid "é" next to it survives.
  p.current_file = std::string("a\nb\x01") + "\xff" + "é";
  auto j = nlohmann::json::parse(progress_json(p));
  EXPECT_EQ(j["current_file"],
            "a\nb\x01\xEF\xBF\xBD"
            "é");
}

TEST(ProgressJson, PercentIsShortestRoundTripWithFractionForWholeValues) {
  struct Case {
    double v;
    const char* text;
  };
  // Whole values keep a ".0", and exponents have no padding zero: "1e-5", not "1e-05". JSON has no
  // NaN or infinity, so those become null.
  const Case cases[] = {
      {0.0, "0.0"},
      {100.0, "100.0"},
      {50.0, "50.0"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {1.0 / 3.0 * 100.0, "33.33333333333333"},
      {99.99999999999999, "99.99999999999999"},
      {1e-5, "1e-5"},
      {3.3333333333333335e-05, "3.3333333333333335e-5"},
      {1e-100, "1e-100"},
      {1e21, "1e21"},
      {-2.5e-7, "-2.5e-7"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string got = json_double(c.v);
    EXPECT_EQ(got, c.text) << c.v;
    // A null cannot be read back as a double, so the round trip is limited to finite values.
    if (std::isfinite(c.v)) {
      EXPECT_EQ(nlohmann::json::parse(got).get<double>(), c.v) << got;
    }
  }
}

TEST(ProgressJson, EmitSendsPatchProgressAndReportsSinkFailures) {
  b2::test::EventRecorder rec;
  PatchProgress p;
  p.status = "complete";
  p.percent = 100.0;
  ASSERT_TRUE(emit_patch_progress(rec.sink(), p));
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0].first, "patch-progress");
  EXPECT_EQ(rec.events[0].second, progress_json(p));

  // A sink with no function in it gives a failed status, not an exception.
  EXPECT_FALSE(emit_patch_progress(EventSink{}, p));
  // An exception must not escape the emitter; its text becomes the error.
  EventSink throwing = [](std::string_view, std::string_view) -> b2::Status { throw std::runtime_error("gone"); };
  auto r = emit_patch_progress(throwing, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "gone");
  EventSink refusing = [](std::string_view, std::string_view) -> b2::Status { return b2::fail("no view"); };
  EXPECT_FALSE(emit_patch_progress(refusing, p));
}

TEST(ProgressArithmetic, SpeedPercentAndEta) {
  EXPECT_EQ(speed_of(1000, 0, 0.5), 2000u);
  EXPECT_EQ(speed_of(1000, 0, 0.0), 0u);
  EXPECT_EQ(speed_of(10, 20, 1.0), 0u);     // counter below the sample: no negative speed
  EXPECT_EQ(speed_of(1001, 0, 2.0), 500u);  // fraction dropped
  // The quotient, about 1.8e28, does not fit in 64 bits, so the speed stops at the maximum.
  EXPECT_EQ(speed_of(std::numeric_limits<std::uint64_t>::max(), 0, 1e-9), std::numeric_limits<std::uint64_t>::max());

  EXPECT_EQ(percent_of(50, 200), 25.0);
  // 300 of 200 would be 150 percent and is capped at 100; a total of zero gives 0 rather than a
  // division by zero.
  EXPECT_EQ(percent_of(300, 200), 100.0);
  EXPECT_EQ(percent_of(5, 0), 0.0);

  // 1000 bytes remain at 300 a second: 3.33, cut to 3. Being past the total, or having no speed,
  // gives 0.
  EXPECT_EQ(eta_of(100, 1100, 300), 3u);
  EXPECT_EQ(eta_of(2000, 1000, 300), 0u);
  EXPECT_EQ(eta_of(0, 1000, 0), 0u);
}
