#pragma once

// The program's HTTP client: every request of the patch engine and the news
// command goes through an HttpClient made by build_http_client().
//
// Thread safety: an HttpClient is a handle; copies share one connection pool
// and may be used from several threads at once. A Request and a Response
// belong to one thread at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace b2::net {

// What kind of failure a request met, in the precedence a caller tests them.
enum class FailureKind { timeout, connect, request, other };

// A failure of the HTTP client: its own one-line description and the chain
// of underlying causes, outermost first.
struct HttpError {
  std::string description;
  std::vector<std::string> causes;
  FailureKind kind = FailureKind::other;

  bool is_timeout() const { return kind == FailureKind::timeout; }
  bool is_connect() const { return kind == FailureKind::connect; }
  bool is_request() const { return kind == FailureKind::request; }
};

// description, then " -> " and each cause.
std::string error_chain_text(const HttpError& e);

// "404 Not Found"; "599 <unknown status code>" for a code without a
// registered reason phrase.
std::string status_text(int code);

// Query pairs as an HTML form encodes them (application/x-www-form-urlencoded),
// joined by "&" in the order given.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Settings of a client. production_settings() holds the system's constants;
// tests shorten the time-outs or trust a test CA.
struct ClientSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds read_timeout{45'000};  // no byte for this long fails the request; 0: none
  std::chrono::milliseconds idle_lifetime{30'000};
  std::chrono::milliseconds tcp_keepalive{15'000};         // first probe after this much silence; 0: off
  std::optional<std::chrono::milliseconds> total_timeout;  // none in production
  bool resolve_with_doh = true;                            // host names through DohResolver
  bool send_user_agent = true;
  std::string extra_ca_file;  // test-only: a PEM CA trusted besides the system's
};
ClientSettings production_settings();

class Response;
class HttpClient;

// The most of an unused body (an error page, a redirect's own body) that is
// read to keep its connection.
inline constexpr std::size_t kDiscardLimit = 64 * 1024;

class Request {
 public:
  Request& header(std::string name, std::string value);
  // Appended to the URL form-encoded, in the order given.
  Request& query(std::vector<std::pair<std::string, std::string>> pairs);
  // Sends the request and waits for the response head (any status).
  std::expected<Response, HttpError> send();

 private:
  friend class HttpClient;
  struct State;
  explicit Request(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  std::string status_text() const;  // as net::status_text(status())
  bool is_success() const { return status() >= 200 && status() <= 299; }
  // A response header by case-insensitive name, the last one when repeated.
  std::optional<std::string> header(std::string_view name) const;

  // The whole body; more than `limit` bytes fails as a request failure.
  std::expected<std::string, HttpError> text(std::size_t limit = SIZE_MAX);
  // The next piece of the body as it arrives; an empty span at the end.
  // The span is valid until the next call.
  std::expected<std::span<const char>, HttpError> next_chunk();

  // Ends the response without using the rest of its body. A rest of at most
  // `limit` bytes is read and dropped, so that the connection serves the
  // next request (an error page costs no new connection, nor a TLS
  // handshake); a longer one, or one that fails, gives the connection up.
  // Reading waits as a body read does (the read time-out applies).
  void discard_body(std::size_t limit = kDiscardLimit);

 private:
  friend class Request;
  struct State;
  explicit Response(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

class HttpClient {
 public:
  // A GET request; a URL that cannot be parsed fails at send().
  Request get(std::string url) const;
  const ClientSettings& settings() const;

 private:
  friend Result<HttpClient> build_http_client_with(ClientSettings settings);
  friend class Request;
  friend class Response;
  struct Shared;
  explicit HttpClient(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
  std::shared_ptr<Shared> shared_;
};

// A new client with the production settings; "Failed to create HTTP client: {}".
Result<HttpClient> build_http_client();
Result<HttpClient> build_http_client_with(ClientSettings settings);

}  // namespace b2::net
