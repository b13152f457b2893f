// HttpClient on libcurl.
//
// Each request borrows a Channel from its client's pool: one curl multi
// handle with one easy handle. The connection cache lives in the multi
// handle, so a channel that goes back to the pool keeps its connections for
// the next request of the same client, and clients never see each other's
// connections. The caller's own thread drives the transfer: send() runs it
// until the response head is complete, next_chunk() runs it until body bytes
// arrive. That lets us enforce a true read time-out (silence, not a low
// average speed) and hand body pieces out without a thread hop.

#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "b2/build_config.hpp"
#include "net/doh_resolver.hpp"
#include "net/proxy.hpp"
#include "net/redact.hpp"
#include "platform/ascii.hpp"
#include "platform/name_lookup.hpp"

namespace b2::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
// A piece handed out by next_chunk() grows to about this size before the
// transfer pauses; it bounds memory per response.
constexpr std::size_t kPieceCap = 1024 * 1024;
constexpr long kReceiveBuffer = 512 * 1024;
constexpr std::size_t kPoolLimit = 16;

void curl_global() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

std::string trim_message(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

bool is_form_safe(unsigned char c) { return std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }

}  // namespace

// application/x-www-form-urlencoded, as an HTML form encodes its fields.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  auto put = [&out](std::string_view s) {
    for (unsigned char c : s) {
      if (is_form_safe(c))
        out += static_cast<char>(c);
      else if (c == ' ')
        out += '+';
      else
        out += fmt::format("%{:02X}", c);
    }
  };
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    put(k);
    out += '=';
    put(v);
  }
  return out;
}

namespace {

// One multi handle with its easy handle; the multi handle owns the
// connection cache. Used by one request at a time.
struct Channel {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string origin;  // scheme://host:port of the last request
  Clock::time_point idle_since;

  Channel() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Channel() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
};

struct ParsedUrl {
  std::string url;     // normalised, with the query pairs
  std::string scheme;  // "http" or "https"
  std::string host;    // as in the URL; IPv6 literals in brackets
  long port = 0;
  bool host_is_ip = false;
};

// Every failure of the client is made here, so no text of ours carries a
// proxy password: curl quotes a proxy address that it cannot use as given,
// credentials and all. `proxy` is the one handed to curl, when not from the
// environment.
HttpError make_error(FailureKind kind, std::string description, std::vector<std::string> causes,
                     const std::string& proxy = {}) {
  std::vector<std::string> proxies = proxy_environment_values();
  if (!proxy.empty()) proxies.push_back(proxy);
  HttpError e{redact_proxies(std::move(description), proxies), {}, kind};
  for (auto& c : causes) e.causes.push_back(redact_proxies(std::move(c), proxies));
  return e;
}

std::expected<ParsedUrl, HttpError> parse_url(const std::string& text,
                                              const std::vector<std::pair<std::string, std::string>>& query) {
  CURLU* u = curl_url();
  auto bad = [&](CURLUcode rc) {
    curl_url_cleanup(u);
    return std::unexpected(
        make_error(FailureKind::other, fmt::format("invalid URL '{}'", text), {curl_url_strerror(rc)}));
  };
  if (!u) return std::unexpected(make_error(FailureKind::other, "out of memory", {}));
  if (auto rc = curl_url_set(u, CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) return bad(rc);
  if (!query.empty()) {
    std::string q = form_encode(query);
    if (auto rc = curl_url_set(u, CURLUPART_QUERY, q.c_str(), CURLU_APPENDQUERY); rc != CURLUE_OK) return bad(rc);
  }
  ParsedUrl out;
  auto get = [&](CURLUPart part, std::string& into, unsigned flags) {
    char* v = nullptr;
    CURLUcode rc = curl_url_get(u, part, &v, flags);
    if (rc == CURLUE_OK) {
      into = v;
      curl_free(v);
    }
    return rc;
  };
  std::string port;
  if (auto rc = get(CURLUPART_SCHEME, out.scheme, 0); rc != CURLUE_OK) return bad(rc);
  if (auto rc = get(CURLUPART_HOST, out.host, 0); rc != CURLUE_OK) return bad(rc);
  if (auto rc = get(CURLUPART_PORT, port, CURLU_DEFAULT_PORT); rc != CURLUE_OK) return bad(rc);
  if (auto rc = get(CURLUPART_URL, out.url, 0); rc != CURLUE_OK) return bad(rc);
  curl_url_cleanup(u);
  if (out.scheme != "http" && out.scheme != "https")
    return std::unexpected(make_error(FailureKind::other, fmt::format("invalid URL '{}'", text),
                                      {fmt::format("scheme '{}' is not http or https", out.scheme)}));
  out.port = std::strtol(port.c_str(), nullptr, 10);
  if (out.host.starts_with('[')) {
    out.host_is_ip = true;
  } else {
    out.host_is_ip = platform::is_ipv4_literal(out.host);
  }
  return out;
}

std::string origin_of(const ParsedUrl& u) { return fmt::format("{}://{}:{}", u.scheme, u.host, u.port); }

}  // namespace

struct HttpClient::Shared {
  ClientSettings settings;
  std::string ca_bundle;  // system CAs plus extra_ca_file; empty: curl's default store

  std::mutex pool_mutex;
  std::vector<std::unique_ptr<Channel>> idle;  // guarded by pool_mutex

  // One look-up per origin: requests that need an origin's answer while it
  // is being looked up wait for that look-up instead of starting their own.
  std::mutex proxy_mutex;
  std::map<std::string, std::shared_future<ProxyChoice>> proxy_by_origin;  // guarded by proxy_mutex

  std::unique_ptr<Channel> take(const std::string& origin) {
    std::vector<std::unique_ptr<Channel>> expired;
    std::unique_ptr<Channel> out;
    {
      std::lock_guard lock(pool_mutex);
      auto now = Clock::now();
      for (auto& c : idle) {
        if (now - c->idle_since > settings.idle_lifetime) expired.push_back(std::move(c));
      }
      std::erase(idle, nullptr);
      auto it = std::find_if(idle.rbegin(), idle.rend(), [&](auto& c) { return c->origin == origin; });
      if (it == idle.rend() && !idle.empty()) it = idle.rbegin();
      if (it != idle.rend()) {
        out = std::move(*it);
        idle.erase(std::next(it).base());
      }
    }
    expired.clear();  // closes their connections outside the lock
    if (!out) out = std::make_unique<Channel>();
    return out;
  }

  void give_back(std::unique_ptr<Channel> c) {
    if (!c || !c->multi || !c->easy) return;
    c->idle_since = Clock::now();
    std::unique_ptr<Channel> dropped;
    {
      std::lock_guard lock(pool_mutex);
      if (idle.size() >= kPoolLimit) {
        dropped = std::move(idle.front());
        idle.erase(idle.begin());
      }
      idle.push_back(std::move(c));
    }
  }

  ProxyChoice proxy_for(const ParsedUrl& u) {
    std::string origin = origin_of(u);
    std::promise<ProxyChoice> answer;
    {
      std::unique_lock lock(proxy_mutex);
      if (auto it = proxy_by_origin.find(origin); it != proxy_by_origin.end()) {
        std::shared_future<ProxyChoice> known = it->second;
        lock.unlock();
        return known.get();
      }
      proxy_by_origin.emplace(origin, answer.get_future().share());
    }
    try {
      ProxyChoice choice = choose_proxy(u.url, u.host);
      answer.set_value(choice);
      return choice;
    } catch (...) {
      // Waiters get the same fault; the next request asks again.
      answer.set_exception(std::current_exception());
      std::lock_guard lock(proxy_mutex);
      proxy_by_origin.erase(origin);
      throw;
    }
  }
};

struct Request::State {
  std::shared_ptr<HttpClient::Shared> client;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> query;
};

// A transfer in flight, from the first request byte to the end of the body.
// Lives on the heap so that curl's callback pointers stay valid when the
// Response that owns it moves.
struct Response::State {
  std::shared_ptr<HttpClient::Shared> client;
  std::unique_ptr<Channel> channel;
  bool attached = false;  // easy handle added to the multi handle
  std::string url;        // of the current hop
  std::string hop_proxy;  // handed to curl for this hop; empty: none or curl's own choice

  // Filled by curl's callbacks on the driving thread.
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool head_done = false;
  bool connected = false;
  Clock::time_point last_data;
  std::string piece;       // body bytes received; handed out by next_piece()
  bool piece_out = false;  // piece was handed out and may be dropped
  bool paused = false;
  bool discard = false;
  std::size_t discarded = 0;
  std::size_t discard_limit = kDiscardLimit;

  bool done = false;
  CURLcode result = CURLE_OK;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;

  ~State() { release(); }

  void free_lists() {
    curl_slist_free_all(header_list);
    curl_slist_free_all(resolve_list);
    header_list = resolve_list = nullptr;
  }

  // Ends the transfer (a connection in mid-body is closed by curl) and puts
  // the channel back into the pool.
  void release() {
    if (channel) {
      if (attached) curl_multi_remove_handle(channel->multi, channel->easy);
      attached = false;
      if (client) client->give_back(std::move(channel));
      channel.reset();
    }
    free_lists();
  }

  static size_t on_header(char* data, size_t size, size_t n, void* ud) {
    auto* s = static_cast<State*>(ud);
    size_t len = size * n;
    s->last_data = Clock::now();
    if (s->head_done) return len;  // trailers
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      s->headers.clear();
      s->status = 0;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        for (size_t i = sp + 1; i < line.size() && i < sp + 4 && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
          s->status = s->status * 10 + (line[i] - '0');
      }
    } else if (line.empty()) {
      if (s->status >= 200) s->head_done = true;  // 1xx heads are followed by the real one
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      s->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* ud) {
    auto* s = static_cast<State*>(ud);
    size_t len = size * n;
    s->last_data = Clock::now();
    if (s->discard) {
      s->discarded += len;
      return s->discarded > s->discard_limit ? 0 : len;
    }
    if (!s->piece.empty() && s->piece.size() + len > kPieceCap) {
      s->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes and hands them over on resume
    }
    s->piece.append(data, len);
    return len;
  }

  static int on_connected(void* ud, char*, char*, int, int) {
    auto* s = static_cast<State*>(ud);
    s->connected = true;
    s->last_data = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  std::expected<void, HttpError> start(const ParsedUrl& u,
                                       const std::vector<std::pair<std::string, std::string>>& extra,
                                       const std::vector<std::string>& pinned, const ProxyChoice& proxy) {
    const ClientSettings& cs = client->settings;
    CURL* e = channel->easy;
    curl_easy_reset(e);
    free_lists();
    url = u.url;
    status = 0;
    headers.clear();
    head_done = connected = done = paused = discard = false;
    discarded = 0;
    piece.clear();
    piece_out = false;
    result = CURLE_OK;
    errbuf[0] = '\0';

    curl_easy_setopt(e, CURLOPT_URL, u.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, so each host goes through our resolver
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cs.connect_timeout.count()));
    if (cs.total_timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(cs.total_timeout->count()));
    long idle_s = std::max<long>(1, static_cast<long>((cs.idle_lifetime.count() + 999) / 1000));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, idle_s);
    if (cs.tcp_keepalive.count() > 0) {
      long ka = std::max<long>(1, static_cast<long>(cs.tcp_keepalive.count() / 1000));
      curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
      curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, ka);
      curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, ka);
    }
    if (cs.send_user_agent && !cs.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, cs.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &State::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &State::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &State::on_connected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!client->ca_bundle.empty()) {
      curl_blob blob{client->ca_bundle.data(), client->ca_bundle.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    hop_proxy = proxy.curl_proxy.value_or("");
    if (proxy.curl_proxy) curl_easy_setopt(e, CURLOPT_PROXY, proxy.curl_proxy->c_str());

    for (const auto& [k, v] : extra) {
      std::string line = v.empty() ? k + ";" : k + ": " + v;
      header_list = curl_slist_append(header_list, line.c_str());
    }
    if (header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list);

    std::string host = u.host;
    if (!pinned.empty()) {
      std::string entry = fmt::format("{}:{}:", host, u.port);
      for (size_t i = 0; i < pinned.size(); ++i) {
        if (i) entry += ',';
        entry += pinned[i].find(':') != std::string::npos ? "[" + pinned[i] + "]" : pinned[i];
      }
      resolve_list = curl_slist_append(resolve_list, entry.c_str());
    } else if (!u.host_is_ip) {
      // Forget an answer pinned by an earlier request on this channel.
      resolve_list = curl_slist_append(resolve_list, fmt::format("-{}:{}", host, u.port).c_str());
    }
    if (resolve_list) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_list);

    channel->origin = origin_of(u);
    if (curl_multi_add_handle(channel->multi, e) != CURLM_OK)
      return std::unexpected(make_error(FailureKind::other, send_failure(), {"could not start the transfer"}));
    attached = true;
    return {};
  }

  std::string send_failure() const { return fmt::format("request for {} failed", url); }
  std::string body_failure() const { return fmt::format("reading the body of {} failed", url); }

  HttpError curl_failure(std::string description) const {
    FailureKind kind;
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT: kind = FailureKind::timeout; break;
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_OUT_OF_MEMORY:
      case CURLE_BAD_FUNCTION_ARGUMENT:
      case CURLE_FAILED_INIT:
      case CURLE_NOT_BUILT_IN: kind = FailureKind::other; break;
      default: kind = connected ? FailureKind::request : FailureKind::connect; break;
    }
    std::vector<std::string> causes{curl_easy_strerror(result)};
    std::string detail = trim_message(errbuf);
    if (!detail.empty() && detail != causes.front()) causes.push_back(detail);
    return make_error(kind, std::move(description), std::move(causes), hop_proxy);
  }

  // Runs curl until something happens: a callback fired, the transfer ended,
  // or the read time-out passed (measured from `since` or the last byte,
  // whichever is later, so time spent by the caller between pieces does not
  // count).
  std::expected<void, HttpError> drive(Clock::time_point since, const std::string& description) {
    const auto read_timeout = client->settings.read_timeout;
    while (true) {
      int running = 0;
      size_t before_piece = piece.size();
      bool before_head = head_done;
      CURLMcode mc = curl_multi_perform(channel->multi, &running);
      if (mc != CURLM_OK)
        return std::unexpected(make_error(FailureKind::other, description, {curl_multi_strerror(mc)}));
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(channel->multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
          done = true;
          result = m->data.result;
        }
      }
      if (done || piece.size() != before_piece || head_done != before_head || paused) return {};
      int wait_ms = 1000;
      if (connected && read_timeout.count() > 0) {
        auto silent_since = std::max(since, last_data);
        auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(silent_since + read_timeout - Clock::now());
        if (remaining.count() <= 0) {
          return std::unexpected(
              make_error(FailureKind::timeout, description,
                         {"operation timed out", fmt::format("no data received for {}", duration_text(read_timeout))}));
        }
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, remaining.count() + 1));
      }
      mc = curl_multi_poll(channel->multi, nullptr, 0, wait_ms, nullptr);
      if (mc != CURLM_OK)
        return std::unexpected(make_error(FailureKind::other, description, {curl_multi_strerror(mc)}));
    }
  }

  std::expected<void, HttpError> wait_head() {
    auto since = Clock::now();
    while (!head_done) {
      if (done) {
        if (result != CURLE_OK) return std::unexpected(curl_failure(send_failure()));
        return std::unexpected(make_error(FailureKind::request, send_failure(), {"the server sent no response head"}));
      }
      if (auto r = drive(since, send_failure()); !r) return r;
    }
    return {};
  }

  void resume() {
    if (paused) {
      paused = false;
      curl_easy_pause(channel->easy, CURLPAUSE_CONT);  // may deliver the held bytes at once
    }
  }

  std::expected<std::span<const char>, HttpError> next_piece() {
    if (piece_out) piece.clear();
    piece_out = false;
    if (!channel) return std::span<const char>();
    resume();
    auto since = Clock::now();
    while (piece.empty()) {
      if (done) {
        if (result != CURLE_OK) return std::unexpected(curl_failure(body_failure()));
        release();
        return std::span<const char>();
      }
      if (auto r = drive(since, body_failure()); !r) {
        release();
        return std::unexpected(r.error());
      }
    }
    piece_out = true;
    return std::span<const char>(piece.data(), piece.size());
  }

  // Reads and drops the rest of the body so the connection can serve the
  // next request or hop; false when the connection had to be given up.
  bool drain(std::size_t limit = kDiscardLimit) {
    discard = true;
    discard_limit = limit;
    discarded = 0;
    piece.clear();
    piece_out = false;
    resume();
    auto since = Clock::now();
    while (!done) {
      if (!drive(since, body_failure())) return false;
    }
    return result == CURLE_OK;
  }

  void detach() {
    if (attached) curl_multi_remove_handle(channel->multi, channel->easy);
    attached = false;
  }
};

Request& Request::header(std::string name, std::string value) {
  state_->headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::query(std::vector<std::pair<std::string, std::string>> pairs) {
  for (auto& p : pairs) state_->query.push_back(std::move(p));
  return *this;
}

namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The addresses to pin for a host, or the failure of the connection attempt.
std::expected<std::vector<std::string>, HttpError> resolve_for(const ParsedUrl& u, const ClientSettings& cs,
                                                               const ProxyChoice& proxy,
                                                               const std::string& description) {
  if (!cs.resolve_with_doh || u.host_is_ip) return std::vector<std::string>{};
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto task = resolve_host_for_connect(u.host, abandoned);
  if (!task.wait_for(cs.connect_timeout)) {
    abandoned->store(true);
    return std::unexpected(make_error(FailureKind::timeout, description,
                                      {"operation timed out", fmt::format("resolving host '{}' took longer than {}",
                                                                          u.host, duration_text(cs.connect_timeout))}));
  }
  const auto& r = task.wait();
  if (r && !r->empty()) return *r;
  // Behind a proxy the proxy resolves the name; only without one is this
  // the end of the attempt.
  if (r && proxy.proxy_possible) return std::vector<std::string>{};
  std::vector<std::string> causes{"connection not established"};
  if (!r) causes.push_back(r.error());
  causes.push_back(resolve_failure_text(u.host));
  return std::unexpected(make_error(FailureKind::connect, description, std::move(causes)));
}

}  // namespace

std::expected<Response, HttpError> Request::send() {
  auto& cs = state_->client->settings;
  auto parsed = parse_url(state_->url, state_->query);
  if (!parsed) return std::unexpected(parsed.error());

  auto st = std::make_unique<Response::State>();
  st->client = state_->client;
  st->url = parsed->url;
  st->channel = state_->client->take(origin_of(*parsed));

  ParsedUrl hop = std::move(*parsed);
  for (int redirects = 0;; ++redirects) {
    std::string description = fmt::format("request for {} failed", hop.url);
    ProxyChoice proxy = state_->client->proxy_for(hop);
    auto pinned = resolve_for(hop, cs, proxy, description);
    if (!pinned) return std::unexpected(pinned.error());
    if (auto r = st->start(hop, state_->headers, *pinned, proxy); !r) return std::unexpected(r.error());
    if (auto r = st->wait_head(); !r) return std::unexpected(r.error());
    if (!is_redirect(st->status)) break;

    char* location = nullptr;
    curl_easy_getinfo(st->channel->easy, CURLINFO_REDIRECT_URL, &location);
    if (!location) break;  // a 3xx without a usable Location is the answer itself
    std::string next = location;
    if (redirects + 1 > kMaxRedirects)
      return std::unexpected(make_error(FailureKind::other, description,
                                        {fmt::format("too many redirects (more than {})", kMaxRedirects)}));
    auto next_url = parse_url(next, {});
    if (!next_url)
      return std::unexpected(
          make_error(FailureKind::other, description,
                     {fmt::format("redirect to '{}' refused: only http and https are followed", next)}));
    if (!st->drain()) {
      // The connection cannot carry the next request; a fresh channel can.
      st->detach();
      st->channel = std::make_unique<Channel>();
    }
    st->detach();
    hop = std::move(*next_url);
  }
  return Response(std::move(st));
}

Response::Response(std::unique_ptr<State> s) : state_(std::move(s)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return state_->status; }
std::string Response::status_text() const { return net::status_text(state_->status); }

std::optional<std::string> Response::header(std::string_view name) const {
  for (auto it = state_->headers.rbegin(); it != state_->headers.rend(); ++it) {
    if (platform::ascii_iequal(it->first, name)) return it->second;
  }
  return std::nullopt;
}

std::expected<std::span<const char>, HttpError> Response::next_chunk() { return state_->next_piece(); }

void Response::discard_body(std::size_t limit) {
  State& s = *state_;
  if (!s.channel) return;
  // A body known to be too long is not worth reading.
  if (auto cl = header("content-length"); cl && !s.done) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(cl->c_str(), &end, 10);
    if (end == cl->c_str() || n > limit) {
      s.release();
      return;
    }
  }
  // A transfer cut short leaves curl to close its connection in release().
  if (!s.done) (void)s.drain(limit);
  s.release();
}

std::expected<std::string, HttpError> Response::text(std::size_t limit) {
  std::string out;
  if (auto cl = header("content-length")) {
    auto n = std::strtoull(cl->c_str(), nullptr, 10);
    if (n <= limit && n <= kPieceCap * 64) out.reserve(n);
  }
  while (true) {
    auto piece = next_chunk();
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) return out;
    if (piece->size() > limit - out.size()) {
      state_->release();
      return std::unexpected(make_error(FailureKind::request, state_->body_failure(),
                                        {fmt::format("the body is larger than {} bytes", limit)}));
    }
    out.append(piece->data(), piece->size());
  }
}

Request HttpClient::get(std::string url) const {
  auto s = std::make_shared<Request::State>();
  s->client = shared_;
  s->url = std::move(url);
  return Request(std::move(s));
}

const ClientSettings& HttpClient::settings() const { return shared_->settings; }

ClientSettings production_settings() {
  ClientSettings s;
  s.user_agent = fmt::format("{}-Launcher/{} ({})", build::kProduct, build::kVersion, build::kPlatformName);
  return s;
}

namespace {

Result<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read '{}'", path));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

Result<HttpClient> build_http_client_with(ClientSettings settings) {
  // The desktop proxy resolver is made on another thread while curl (and
  // its TLS library) set themselves up here.
  warm_up_proxy_resolver();
  curl_global();
  auto shared = std::make_shared<HttpClient::Shared>();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  auto failed = [](std::string cause) {
    HttpError e = make_error(FailureKind::other, "client set-up failed", {std::move(cause)});
    return fail(fmt::format("Failed to create HTTP client: {}", error_chain_text(e)));
  };
  if (!info || !(info->features & CURL_VERSION_SSL)) return failed("libcurl has no TLS support");
  if (!settings.extra_ca_file.empty()) {
    std::string bundle;
    if (info->cainfo) {
      if (auto sys = read_whole(info->cainfo)) bundle = std::move(*sys);
    }
    auto extra = read_whole(settings.extra_ca_file);
    if (!extra) return failed(extra.error());
    bundle += "\n";
    bundle += *extra;
    shared->ca_bundle = std::move(bundle);
  }
  shared->settings = std::move(settings);
  return HttpClient(std::move(shared));
}

Result<HttpClient> build_http_client() { return build_http_client_with(production_settings()); }

}  // namespace b2::net
