/*
 * Runs one blocking libcurl transfer per get() and gathers what came back in a FetchResult. The
 * easy handle lives as long as its Client, but its options are wiped and set anew for each
 * request, so none carries over to the next. During curl_easy_perform the two callbacks fill the
 * result through their user pointer; the code, time and status are added once it returns.
 */
#include "curl_fetch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace b2::test {
namespace {

// libcurl's global set-up is not thread-safe; do it once before any test.
class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }
};
// Registered during static initialization, so it is in place before the tests run. gtest takes
// ownership of the object and deletes it.
[[maybe_unused]] auto* const g_curl_env = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// May run many times for one response, so it appends. Returning any other count than size * n
// would make libcurl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<FetchResult*>(user);
  r->body.append(data, size * n);
  ++r->write_calls;
  return size * n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<FetchResult*>(user);
  std::string line(data, size * n);
  r->header_bytes += line.size();
  // A status line starts a new response, for example the final one after an interim 1xx;
  // header_bytes still counts them all.
  if (line.starts_with("HTTP/")) r->headers.clear();
  auto colon = line.find(':');
  // The status line's usual form and the closing blank line have no colon and are skipped. Only
  // the first colon splits: "Host: a:80" gives "host" and "a:80".
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    // A repeated header keeps only its last value.
    r->headers[name] = value;
  }
  return size * n;
}

}  // namespace

Client::Client() : easy_(curl_easy_init()) {
  if (!easy_) throw std::runtime_error("curl_easy_init failed");
}

Client::~Client() { curl_easy_cleanup(easy_); }

FetchResult Client::get(const std::string& url, const FetchOptions& o) {
  FetchResult r;
  curl_easy_reset(easy_);  // keeps the handle's live connections
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  // "*" turns proxies off for every host, so proxy variables in the environment cannot divert a
  // request.
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
  if (o.range) curl_easy_setopt(easy_, CURLOPT_RANGE, o.range->c_str());
  if (o.head) curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  if (o.http10) curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  if (o.path_as_is) curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
  if (!o.ca_file.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, o.ca_file.c_str());
  curl_slist* headers = nullptr;
  for (const auto& h : o.headers) headers = curl_slist_append(headers, h.c_str());
  // libcurl does not copy these lists, so both must live until the transfer is over.
  if (headers) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
  curl_slist* resolve = nullptr;
  for (const auto& e : o.resolve) resolve = curl_slist_append(resolve, e.c_str());
  if (resolve) curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve);

  auto t0 = std::chrono::steady_clock::now();
  r.code = curl_easy_perform(easy_);
  r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  return r;
}

}  // namespace b2::test
