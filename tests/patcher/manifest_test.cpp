/*
 * Tests how the patch manifest is decoded from text and how it and the delete list are fetched
 * from mirrors. The decoding tests pass documents straight to the decoder and compare entries or
 * error texts. The fetching tests script a loopback server path by path, run one fetch or several,
 * and compare the result with the requests counted, the pauses recorded and the lines logged. The
 * mirror list and the active mirror outlive a single test, so the fixture resets them before and
 * after each one.
 */
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/fake_clock.hpp"
#include "kit/log_capture.hpp"
#include "kit/mirror_server.hpp"
#include "net/mirrors.hpp"
#include "patcher/manifest.hpp"

namespace b2::patcher {
namespace {

using Files = std::vector<PatchFile>;

// One row of the decoding table. The label goes into the failure trace, since many of the
// documents look alike.
struct DecodeCase {
  const char* what;
  std::string text;
  std::optional<Files> expected;  // nullopt: the document is invalid
};

// A valid entry but not a valid document: the table wraps it in brackets where it should decode,
// and also passes it bare to show that a top-level object is refused.
const std::string kOne = R"({"fileName":"a.txt","size":10,"hash":42})";

// Valid documents come first, invalid ones from the empty body on. Sizes and hashes must be plain
// unsigned 64-bit integers: 18446744073709551615 decodes exactly, one more is refused, and so are
// 10.0, 1e1 and -0. Under an unknown key the same oversized number is accepted, because that value
// is ignored. A repeated key is refused even when it is unknown, while a repeated file name is
// kept.
std::vector<DecodeCase> decode_cases() {
  const Files one = {{"a.txt", 10, 42}};
  // Rows with a raw NUL byte build their string with an explicit length or from pieces. Converted
  // from a plain literal, the text would end at the NUL and the row would test a shorter document.
  return {
      {"empty array", "[]", Files{}},
      {"whitespace around", " \t\r\n[ \n]\r\n\t ", Files{}},
      {"one entry", "[" + kOne + "]", one},
      {"key order free", R"([{"hash":42,"size":10,"fileName":"a.txt"}])", one},
      {"two entries in order", R"([{"fileName":"b","size":1,"hash":2},{"fileName":"a","size":3,"hash":4}])",
       Files{{"b", 1, 2}, {"a", 3, 4}}},
      {"same name twice is kept", "[" + kOne + "," + kOne + "]", Files{{"a.txt", 10, 42}, {"a.txt", 10, 42}}},
      {"unknown key with array value", R"([{"fileName":"a.txt","extra":[1,{"size":"x"},[]],"size":10,"hash":42}])",
       one},
      {"unknown keys of every type",
       R"([{"a":null,"b":true,"c":-1.5e3,"d":"s","e":{"fileName":1},"fileName":"a.txt","size":10,"hash":42,"f":18446744073709551616}])",
       one},
      {"largest hash", R"([{"fileName":"a","size":0,"hash":18446744073709551615}])",
       Files{{"a", 0, 18446744073709551615ull}}},
      {"above 2^53 exact", R"([{"fileName":"a","size":9007199254740993,"hash":9007199254740993}])",
       Files{{"a", 9007199254740993ull, 9007199254740993ull}}},
      {"three-value array entry", R"([["a.txt",10,42]])", one},
      {"mixed entry forms", R"([["x",1,2],{"fileName":"y","size":3,"hash":4}])", Files{{"x", 1, 2}, {"y", 3, 4}}},
      {"escapes decoded", R"([{"fileName":"d\\e\u00e9\/f\"","size":1,"hash":2}])", Files{{"d\\e\xC3\xA9/f\"", 1, 2}}},
      {"escaped NUL kept in the name", R"([{"fileName":"a\u0000b","size":1,"hash":2}])",
       Files{{std::string("a\0b", 3), 1, 2}}},
      {"any name is the path rules' business", R"([{"fileName":"../../etc/passwd","size":1,"hash":2}])",
       Files{{"../../etc/passwd", 1, 2}}},

      {"empty body", "", std::nullopt},
      {"only whitespace", "  \n", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF[]", std::nullopt},
      {"top-level object", "{}", std::nullopt},
      {"top-level entry object", kOne, std::nullopt},
      {"top-level number", "5", std::nullopt},
      {"top-level string", R"("x")", std::nullopt},
      {"top-level null", "null", std::nullopt},
      {"trailing characters", "[] x", std::nullopt},
      {"two arrays", "[][]", std::nullopt},
      {"trailing comma", "[" + kOne + ",]", std::nullopt},
      {"form feed is not whitespace", "[]\f", std::nullopt},
      {"comment", "[] // x", std::nullopt},
      {"element is a string", R"(["a.txt"])", std::nullopt},
      {"element is a number", "[1]", std::nullopt},
      {"element is null", "[null]", std::nullopt},
      {"missing fileName", R"([{"size":10,"hash":42}])", std::nullopt},
      {"missing size", R"([{"fileName":"a","hash":42}])", std::nullopt},
      {"missing hash", R"([{"fileName":"a","size":10}])", std::nullopt},
      {"keys are case-sensitive", R"([{"filename":"a","size":10,"hash":42}])", std::nullopt},
      {"size given twice", R"([{"fileName":"a","size":10,"size":10,"hash":42}])", std::nullopt},
      {"fileName given twice", R"([{"fileName":"a","fileName":"b","size":10,"hash":42}])", std::nullopt},
      {"unknown key given twice", R"([{"fileName":"a","x":1,"size":10,"x":2,"hash":42}])", std::nullopt},
      {"size as fraction", R"([{"fileName":"a","size":10.0,"hash":42}])", std::nullopt},
      {"size as string", R"([{"fileName":"a","size":"10","hash":42}])", std::nullopt},
      {"size with exponent", R"([{"fileName":"a","size":1e1,"hash":42}])", std::nullopt},
      {"size negative", R"([{"fileName":"a","size":-1,"hash":42}])", std::nullopt},
      {"size minus zero", R"([{"fileName":"a","size":-0,"hash":42}])", std::nullopt},
      {"size with plus sign", R"([{"fileName":"a","size":+1,"hash":42}])", std::nullopt},
      {"size with leading zero", R"([{"fileName":"a","size":010,"hash":42}])", std::nullopt},
      {"hash 2^64", R"([{"fileName":"a","size":1,"hash":18446744073709551616}])", std::nullopt},
      {"hash with 25 digits", R"([{"fileName":"a","size":1,"hash":1234567890123456789012345}])", std::nullopt},
      {"hash null", R"([{"fileName":"a","size":1,"hash":null}])", std::nullopt},
      {"hash true", R"([{"fileName":"a","size":1,"hash":true}])", std::nullopt},
      {"hash object", R"([{"fileName":"a","size":1,"hash":{}}])", std::nullopt},
      {"fileName number", R"([{"fileName":1,"size":1,"hash":2}])", std::nullopt},
      {"fileName array", R"([{"fileName":["a"],"size":1,"hash":2}])", std::nullopt},
      {"array entry with two values", R"([["a",10]])", std::nullopt},
      {"array entry with four values", R"([["a",10,42,1]])", std::nullopt},
      {"array entry empty", "[[]]", std::nullopt},
      {"array entry in wrong order", R"([[10,"a",42]])", std::nullopt},
      {"array entry size as string", R"([["a","10",42]])", std::nullopt},
      {"array entry nested", R"([["a",10,[42]]])", std::nullopt},
      {"one bad element among good ones", "[" + kOne + R"(,{"fileName":"b","size":1.5,"hash":1},)" + kOne + "]",
       std::nullopt},
      {"NUL byte after the array", std::string("[]\0", 3), std::nullopt},
      {"NUL byte and more after the array", "[" + kOne + "]" + std::string(1, '\0') + "junk", std::nullopt},
      {"NUL byte after trailing whitespace", std::string("[] \n\0", 5), std::nullopt},
      {"raw NUL byte in a name", std::string("[{\"fileName\":\"a") + '\0' + "b\",\"size\":1,\"hash\":2}]",
       std::nullopt},
      {"raw control character in a name", "[{\"fileName\":\"a\nb\",\"size\":1,\"hash\":2}]", std::nullopt},
      {"invalid UTF-8 in a name", "[{\"fileName\":\"a\xFF\xFE\",\"size\":1,\"hash\":2}]", std::nullopt},
      {"overlong UTF-8 in a name", "[{\"fileName\":\"\xC0\xAF\",\"size\":1,\"hash\":2}]", std::nullopt},
      {"lone surrogate escape", R"([{"fileName":"\ud800","size":1,"hash":2}])", std::nullopt},
      {"unterminated string", R"([{"fileName":"a)", std::nullopt},
      {"unterminated array", "[" + kOne, std::nullopt},
      {"deep nesting as elements", std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
      {"deep nesting left open", std::string(200000, '['), std::nullopt},
  };
}

TEST(DecodeManifest, TableOfDocuments) {
  for (const DecodeCase& c : decode_cases()) {
    SCOPED_TRACE(c.what);
    auto got = decode_manifest(c.text);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << got.error();
      // The comparison covers order as well as content, so a decoder that sorted entries or merged
      // equal names would fail here.
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      // The table asks only that some reason is given; the exact wording is held by
      // ErrorTextsSayWhereNotWhat.
      EXPECT_FALSE(got.error().empty());
    }
  }
}

// A value under an unknown key must be skipped however deep it nests. One that is skipped by a
// recursive call per level could exhaust the stack at this depth. The table has the counterpart:
// the same depth as elements of the document itself is refused.
TEST(DecodeManifest, DeepNestingInsideAnIgnoredValue) {
  const std::size_t depth = 100000;
  std::string text = R"([{"fileName":"a","size":1,"hash":2,"x":)";
  // Even levels open an array and odd levels an object. With a depth of 2 the value would be
  // [{"k":0}].
  for (std::size_t i = 0; i < depth; ++i) text += (i % 2 == 0) ? "[" : "{\"k\":";
  text += "0";
  // The closers run from the innermost level outwards, using the same even and odd rule so that
  // each matches its opener. The test i-- > 0 compares before it decrements, so the body sees
  // depth - 1 down to 0 and the unsigned index is not used after it wraps.
  for (std::size_t i = depth; i-- > 0;) text += (i % 2 == 0) ? "]" : "}";
  text += "}]";
  auto got = decode_manifest(text);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (Files{{"a", 1, 2}}));
}

TEST(DecodeManifest, LongNameAndTheLengthBound) {
#if defined(__SANITIZE_ADDRESS__)
  // The unoptimised, instrumented parser needs most of a minute for 64 MB
  // of one string; the sanitizer build proves the same path on a smaller one.
  const std::size_t n = 8u << 20;
#else
  // The 64 bytes leave room for the JSON around the name: 32 characters before it and 3 after it,
  // so the document stays 29 bytes under the bound.
  const std::size_t n = kMaxDocumentBytes - 64;
#endif
  std::string text;
  text.reserve(n + 64);
  text += R"([{"size":1,"hash":2,"fileName":")";
  text.append(n, 'x');
  text += "\"}]";
  {
    auto got = decode_manifest(text);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].file_name.size(), n);
  }
  // The same string never closed: an invalid document, not a hang.
  text.resize(text.size() - 3);
  // The resize above took off the closing quote, brace and bracket, so the text now ends inside
  // the name.
  EXPECT_FALSE(decode_manifest(text).has_value());

  // A document of exactly the bound decodes; one byte more does not,
  // however valid the rest of it is.
  auto padded = [](std::size_t size) {
    // Spaces between the brackets are legal JSON whitespace, so the result is an empty array of
    // any wanted length from 2 up. Only the length can then decide between the two calls below.
    std::string doc(size, ' ');
    doc.front() = '[';
    doc.back() = ']';
    return doc;
  };
  EXPECT_EQ(decode_manifest(padded(kMaxDocumentBytes)), Files{});
  EXPECT_EQ(decode_manifest(padded(kMaxDocumentBytes + 1)), fail("the document is longer than 67108864 bytes"));
}

// Error texts may name the entry, the key or the byte position, but must not repeat values from
// the document. Both documents with the name "secret" are there to catch that.
TEST(DecodeManifest, ErrorTextsSayWhereNotWhat) {
  auto got =
      decode_manifest(R"([{"fileName":"a","size":1,"hash":2},{"fileName":"secret","size":1,"size":2,"hash":2}])");
  ASSERT_FALSE(got.has_value());
  // Entries are counted from 1, and the fault is in the second. Both sizes differ here, but the
  // table shows that equal ones are refused too.
  EXPECT_EQ(got.error(), "entry 2: key \"size\" given twice");
  // The bad byte directly follows the name, so an error text that quoted its surroundings would
  // give the name away.
  got = decode_manifest("[{\"fileName\":\"secret\xFF\",\"size\":1,\"hash\":2}]");
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error(), ::testing::StartsWith("invalid JSON at byte "));
  EXPECT_THAT(got.error(), ::testing::Not(::testing::HasSubstr("secret")));
  EXPECT_EQ(decode_manifest("\xEF\xBB\xBF[]").error(), "the document starts with a byte-order mark");
  EXPECT_EQ(decode_manifest(R"([["a",1]])").error(), "entry 1: an array entry holds 2 values instead of 3");
  EXPECT_EQ(decode_manifest(R"([{"fileName":"a","size":1}])").error(), "entry 1: \"hash\" is missing");
}

// ---- fetching the manifest and the delete list from loopback mirrors ----

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Mirror base `n` on a port that refuses every connection.
std::string refused_base(std::uint16_t port, int n) { return fmt::format("http://127.0.0.1:{}/m{}/", port, n); }

// Pauses are recorded, not slept.
struct Pauses {
  test::RecordingClock clock;
  // Must stay below the clock: members are built in order and destroyed in reverse, so the clock
  // exists for as long as it is installed.
  test::ScopedClock use_clock{clock};
  // The default schedule, so the tests hold the real pauses of 600, 1500 and 3500 ms without
  // spending that time.
  ManifestFetchSchedule schedule() { return {}; }
  std::vector<long> waited() const {
    std::vector<long> out;
    for (auto p : clock.slept()) out.push_back(static_cast<long>(p.count()));
    return out;
  }
};

// One entry in each accepted form, object and array. The doubled backslash is a JSON escape, so
// the second name decodes to b\c.bin with a single one.
const std::string kManifest = R"([{"fileName":"a.txt","size":3,"hash":7},["b\\c.bin",0,9]])";

class ManifestFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    net::test_hooks::reset_mirrors();
    server_ = test::MirrorServer::start({});
    net::ClientSettings settings = net::production_settings();
    // The mirrors are given as loopback addresses, so looking up names has no part in these tests.
    settings.resolve_with_doh = false;
    settings.connect_timeout = milliseconds(2000);
    // Short enough that a stall of 1500 ms counts as a time-out, which the tests below rely on.
    // Raising it above the stall would turn their failures into successes.
    settings.read_timeout = milliseconds(300);
    auto client = net::build_http_client_with(settings);
    ASSERT_TRUE(client.has_value()) << client.error();
    client_ = std::make_unique<net::HttpClient>(std::move(*client));
  }
  void TearDown() override { net::test_hooks::reset_mirrors(); }

  // All three mirrors are one server told apart by the first path segment, as in /m2/files.json,
  // so requests can be counted for each mirror.
  std::string base(int n) const { return server_->base_url() + "m" + std::to_string(n) + "/"; }
  void use_server_mirrors() { net::test_hooks::set_mirror_bases({base(1), base(2), base(3)}); }

  std::unique_ptr<test::MirrorServer> server_;
  std::unique_ptr<net::HttpClient> client_;
};

TEST_F(ManifestFetch, AllMirrorsRefuse) {
  // Nothing listens on this port, so each attempt fails while connecting and no HTTP status ever
  // comes back.
  const std::uint16_t port = test::closed_port();
  net::test_hooks::set_mirror_bases({refused_base(port, 1), refused_base(port, 2), refused_base(port, 3)});
  test::LogCapture log;
  Pauses pauses;
  auto got = fetch_manifest(*client_, pauses.schedule());
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error(),
              StartsWith("Failed to reach any of 3 patch mirror(s). Check your internet, antivirus, or "
                         "DNS. Last error: mirror 3 (" +
                         refused_base(port, 3) + "files.json): connect failed (DNS/firewall/ISP) \u2014 "));
  // Four attempts on a mirror have three pauses between them. The series starts again at 600 for
  // the next mirror, and there is no extra pause on moving from one mirror to the next.
  EXPECT_THAT(pauses.waited(), ElementsAre(600, 1500, 3500, 600, 1500, 3500, 600, 1500, 3500));
  EXPECT_EQ(log.count_prefix("WARN Mirror 1 attempt "), 4u);
  EXPECT_EQ(log.count_prefix("WARN Mirror 2 attempt "), 4u);
  EXPECT_EQ(log.count_prefix("WARN Mirror 3 attempt "), 4u);
  EXPECT_EQ(log.count_prefix("WARN Retrying manifest fetch on mirror "), 9u);
  EXPECT_EQ(log.count_prefix("WARN Mirror 3 exhausted, trying next"), 1u);
  const auto lines = log.records();
  // Each of the 3 mirrors logs 4 failures, 3 retries and 1 closing line, 24 in all.
  ASSERT_EQ(lines.size(), 12u + 9u + 3u);
  EXPECT_EQ(lines[0].rfind("WARN Mirror 1 attempt 1 failed: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "WARN Retrying manifest fetch on mirror 1 (attempt 2/4) after 600ms");
  EXPECT_EQ(lines[7], "WARN Mirror 1 exhausted, trying next");
  EXPECT_EQ(lines.back(), "WARN Mirror 3 exhausted, trying next");
  EXPECT_EQ(net::active_mirror(), refused_base(port, 1));  // nothing answered, so nothing was chosen
}

// An HTTP error status is an answer, so it is not retried: one request, no pause, then the next
// mirror. Retries are for attempts that bring no response. The mirror that does answer with 200
// becomes the active one.
TEST_F(ManifestFetch, NotFoundOnFirstMirrorGoesOnAtOnce) {
  use_server_mirrors();
  server_->set_body("/m1/files.json", "", 404);
  server_->set_body("/m2/files.json", kManifest);
  test::LogCapture log;
  Pauses pauses;
  auto got = fetch_manifest(*client_, pauses.schedule());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (Files{{"a.txt", 3, 7}, {"b\\c.bin", 0, 9}}));
  EXPECT_EQ(server_->count("/m1/files.json"), 1u);
  EXPECT_EQ(server_->count("/m2/files.json"), 1u);
  EXPECT_EQ(server_->count("/m3/files.json"), 0u);
  EXPECT_TRUE(pauses.waited().empty());
  EXPECT_THAT(log.records(), ElementsAre("WARN Mirror 1 answered HTTP 404 Not Found, trying next",
                                         "WARN Mirror 1 exhausted, trying next",
                                         "INFO Manifest fetched from mirror 2/3: " + base(2) + "files.json"));
  EXPECT_EQ(net::active_mirror(), base(2));
}

TEST_F(ManifestFetch, TimeOutsThenSuccess) {
  use_server_mirrors();
  server_->set_body("/m1/files.json", kManifest);
  test::Fault stall;
  stall.stall_before_head = milliseconds(1500);
  // Only the first two requests stall past the read time-out; the third gets the manifest. That
  // gives the pauses 600 and 1500, and five log lines: two failures, two retries and the success.
  stall.times = 2;
  server_->set_fault("/m1/files.json", stall);
  test::LogCapture log;
  Pauses pauses;
  auto got = fetch_manifest(*client_, pauses.schedule());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->size(), 2u);
  EXPECT_THAT(pauses.waited(), ElementsAre(600, 1500));
  const auto lines = log.records();
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], StartsWith("WARN Mirror 1 attempt 1 failed: "));
  EXPECT_EQ(lines[1], "WARN Retrying manifest fetch on mirror 1 (attempt 2/4) after 600ms");
  EXPECT_THAT(lines[2], StartsWith("WARN Mirror 1 attempt 2 failed: "));
  EXPECT_EQ(lines[3], "WARN Retrying manifest fetch on mirror 1 (attempt 3/4) after 1500ms");
  EXPECT_EQ(lines[4], "INFO Manifest fetched from mirror 1/3: " + base(1) + "files.json");
  EXPECT_EQ(server_->count("/m1/files.json"), 3u);
  EXPECT_EQ(net::active_mirror(), base(1));
}

TEST_F(ManifestFetch, TimeOutIsClassifiedInTheFinalText) {
  use_server_mirrors();
  test::Fault stall;
  stall.stall_before_head = milliseconds(1500);
  for (int m = 1; m <= 3; ++m) server_->set_fault("/m" + std::to_string(m) + "/files.json", stall);
  ManifestFetchSchedule one_attempt;
  // Attempts are one more than the waits between them, so a single zero entry stands for one
  // attempt per mirror. No recording clock is installed in this test, so the default schedule
  // would really sleep 5600 ms for each mirror.
  one_attempt.pauses = {milliseconds(0)};
  auto got = fetch_manifest(*client_, one_attempt);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error(), HasSubstr("Last error: mirror 3 (" + base(3) + "files.json): timeout \u2014 "));
}

// A mirror is settled by its status, before the body is parsed. Mirror 2 answers 200 with HTML, so
// it is logged as fetched and made active, and the parse error ends the fetch although mirror 3
// holds a good manifest.
TEST_F(ManifestFetch, BadBodyOnSecondMirrorEndsTheFetch) {
  use_server_mirrors();
  server_->set_body("/m1/files.json", "", 503);
  server_->set_body("/m2/files.json", "<html>not json</html>");
  server_->set_body("/m3/files.json", kManifest);
  test::LogCapture log;
  Pauses pauses;
  auto got = fetch_manifest(*client_, pauses.schedule());
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error(), StartsWith("Failed to parse file manifest: "));
  EXPECT_THAT(got.error(), ::testing::Not(HasSubstr(" -> ")));
  EXPECT_EQ(server_->count("/m3/files.json"), 0u);
  EXPECT_EQ(net::active_mirror(), base(2));
  EXPECT_THAT(log.records(), ElementsAre("WARN Mirror 1 answered HTTP 503 Service Unavailable, trying next",
                                         "WARN Mirror 1 exhausted, trying next",
                                         "INFO Manifest fetched from mirror 2/3: " + base(2) + "files.json"));
}

// A connection lost after the status has arrived is handled like a bad body, not like a failed
// attempt: there is no retry, no pause and no second mirror, even though mirror 2 could serve the
// manifest.
TEST_F(ManifestFetch, BodyCutShortEndsTheFetch) {
  use_server_mirrors();
  server_->set_body("/m1/files.json", kManifest);
  server_->set_body("/m2/files.json", kManifest);
  test::Fault cut;
  cut.drop_after = 10;
  server_->set_fault("/m1/files.json", cut);
  test::LogCapture log;
  Pauses pauses;
  auto got = fetch_manifest(*client_, pauses.schedule());
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error(), StartsWith("Failed to parse file manifest: "));
  EXPECT_THAT(got.error(), ::testing::Not(HasSubstr(" -> ")));
  EXPECT_EQ(server_->count("/m1/files.json"), 1u);
  EXPECT_EQ(server_->count("/m2/files.json"), 0u);
  EXPECT_TRUE(pauses.waited().empty());
  // The mirror was chosen when its status came in, so it stays active despite the lost body.
  EXPECT_EQ(net::active_mirror(), base(1));
  EXPECT_THAT(log.records(), ElementsAre("INFO Manifest fetched from mirror 1/3: " + base(1) + "files.json"));
}

TEST_F(ManifestFetch, EarlierActiveMirrorStays) {
  use_server_mirrors();
  // Stands for a choice made before this fetch. A successful fetch fills in the active mirror only
  // when none has been chosen yet, so mirror 1 answering must not replace mirror 3.
  net::set_active_mirror(base(3));
  server_->set_body("/m1/files.json", kManifest);
  // The temporary lives until the end of the full expression, so its clock is still installed
  // while the fetch runs.
  auto got = fetch_manifest(*client_, Pauses{}.schedule());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(server_->count("/m1/files.json"), 1u);  // always asked first
  EXPECT_EQ(net::active_mirror(), base(3));
}

// 599 has no registered reason phrase, so the text carries a placeholder where 404 and 503 show
// their names.
TEST_F(ManifestFetch, UnknownStatusPhrase) {
  use_server_mirrors();
  for (int m = 1; m <= 3; ++m) server_->set_body("/m" + std::to_string(m) + "/files.json", "", 599);
  auto got = fetch_manifest(*client_, Pauses{}.schedule());
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error(),
              ::testing::EndsWith("Last error: mirror 3 (" + base(3) + "files.json): HTTP 599 <unknown status code>"));
}

// The steps build on one another: until a mirror is chosen the list is asked from the first one,
// afterwards from the active one. A 404 means there is nothing to delete, while a 200 with an
// unusable body is an error, so the two must not be merged.
TEST_F(ManifestFetch, DeleteList) {
  use_server_mirrors();
  test::LogCapture log;
  // 404: an empty list.
  server_->set_body("/m1/files_delete.json", "", 404);
  auto got = fetch_delete_list(*client_);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  // 200 with an empty body: unusable.
  server_->set_body("/m1/files_delete.json", "");
  EXPECT_FALSE(fetch_delete_list(*client_).has_value());
  // A list from the active mirror, sizes and hashes still required.
  net::set_active_mirror(base(2));
  server_->set_body("/m2/files_delete.json", R"([{"fileName":"old.dll","size":0,"hash":0}])");
  got = fetch_delete_list(*client_);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (Files{{"old.dll", 0, 0}}));
  // Entries follow the manifest's rules, so a name alone is not enough even though only zeros were
  // given above.
  server_->set_body("/m2/files_delete.json", R"([{"fileName":"old.dll"}])");
  EXPECT_FALSE(fetch_delete_list(*client_).has_value());
  // Two requests each: mirror 1 for the 404 and the empty body, mirror 2 for the good and the
  // incomplete list. Neither failure led to a retry or to another mirror.
  EXPECT_EQ(server_->count("/m1/files_delete.json"), 2u);
  EXPECT_EQ(server_->count("/m2/files_delete.json"), 2u);
  EXPECT_TRUE(log.records().empty()) << ::testing::PrintToString(log.records());
}

// With no mirror reachable the result is an empty list, as after a 404, and nothing is logged. A
// caller can't tell the two apart, in contrast to fetch_manifest, which reports an error when all
// mirrors refuse.
TEST_F(ManifestFetch, DeleteListUnreachable) {
  const std::uint16_t port = test::closed_port();
  net::test_hooks::set_mirror_bases({refused_base(port, 1), refused_base(port, 2), refused_base(port, 3)});
  test::LogCapture log;
  auto got = fetch_delete_list(*client_);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
}  // namespace b2::patcher
