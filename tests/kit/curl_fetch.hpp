#pragma once

// libcurl straight, for the kit's own tests: the kit must be proven with a
// client that is not ours.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace b2::test {

struct FetchOptions {
  std::optional<std::string> range{};  // "5-" becomes "Range: bytes=5-"
  bool head = false;
  bool http10 = false;
  bool path_as_is = false;  // send "/../x" as written
  std::vector<std::string> headers{};
  std::chrono::milliseconds timeout{5000};
  std::string ca_file{};               // empty: the system store
  std::vector<std::string> resolve{};  // CURLOPT_RESOLVE entries, loopback only
};

struct FetchResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names lower case, of the last response
  std::size_t header_bytes = 0;
  std::size_t write_calls = 0;
  std::chrono::milliseconds elapsed{0};
};

// One easy handle; requests through the same Client reuse its connections.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  FetchResult get(const std::string& url, const FetchOptions& options = {});

 private:
  CURL* easy_;
};

inline FetchResult fetch(const std::string& url, const FetchOptions& options = {}) {
  Client c;
  return c.get(url, options);
}

}  // namespace b2::test
