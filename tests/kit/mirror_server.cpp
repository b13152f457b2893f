// The mirror server: a small HTTP/1.1 server of its own (one thread per
// connection, blocking sockets) so that every fault is exact: a drop closes
// the TCP connection after precisely N body bytes, a stall sends nothing at
// all, and connections are counted where they are accepted.

#include "mirror_server.hpp"

#ifdef B2_KIT_TLS
#include <openssl/err.h>
#include <openssl/ssl.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "http_wire.hpp"
#include "platform/path_text.hpp"
#include "socket.hpp"
#ifdef B2_KIT_TLS
#include "test_ca.hpp"
#endif

namespace b2::test {
namespace {

// Limit on what is buffered while looking for the end of a head. It is tested before each read, so
// the buffer can pass it by one read.
constexpr std::size_t kMaxHead = 64 * 1024;
// Largest piece of a body that is read and sent in one go when no trickle is set.
constexpr std::size_t kChunk = 64 * 1024;

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

#ifndef B2_KIT_TLS
struct SSL;  // no TLS on this system: a connection is plain
#endif

// One accepted socket, plain or TLS.
class Connection {
 public:
  // Borrows both the socket and the TLS session; serve releases them once the requests are done.
  Connection(sock::Handle h, SSL* ssl) : h_(h), ssl_(ssl) {}

  long read_some(char* buf, std::size_t n) {
#ifdef B2_KIT_TLS
    if (ssl_) {
      // SSL_read takes an int, hence the cap on the length. End of stream and errors both become
      // -1, since the callers stop on either.
      int r = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
      return r > 0 ? r : -1;
    }
#endif
    return sock::recv_some(h_, buf, n);
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      long r = -1;
#ifdef B2_KIT_TLS
      if (ssl_) {
        r = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
      } else
#endif
      {
        r = sock::send_some(h_, data.data(), data.size());
      }
      // A zero counts as failure too; otherwise a connection that takes nothing would keep this
      // loop running for ever.
      if (r <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(r));
    }
    return true;
  }

  // A dropped connection ends with a bare FIN after the data already sent:
  // no TLS close_notify, as when a server or a link dies mid-transfer.
  void mark_dropped() { dropped_ = true; }
  bool dropped() const { return dropped_; }

 private:
  sock::Handle h_;
  [[maybe_unused]] SSL* ssl_;
  bool dropped_ = false;
};

// Where the bytes of an answer come from.
struct Source {
  std::uint64_t size = 0;
  // Fills exactly n bytes from offset or returns false. The caller keeps offset + n within size;
  // the string source copies without checking.
  std::function<bool(std::uint64_t offset, char* buf, std::size_t n)> read;
};

Source string_source(std::string body) {
  // std::function copies its target, so the text sits behind a shared pointer and copies of the
  // Source share it.
  auto shared = std::make_shared<std::string>(std::move(body));
  Source s;
  s.size = shared->size();
  s.read = [shared](std::uint64_t off, char* buf, std::size_t n) {
    std::memcpy(buf, shared->data() + off, n);
    return true;
  };
  return s;
}

std::optional<Source> file_source(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  // One request reads its source from one thread, so the stream needs no lock.
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (!*in) return std::nullopt;
  Source s;
  s.size = static_cast<std::uint64_t>(size);
  s.read = [in](std::uint64_t off, char* buf, std::size_t n) {
    // A read that came up short leaves the stream in a failed state, in which it would ignore the
    // seek and the next read.
    in->clear();
    in->seekg(static_cast<std::streamoff>(off));
    in->read(buf, static_cast<std::streamsize>(n));
    // A short read, as when the file shrank after its size was taken, is a failure: the length has
    // already been announced.
    return in->gcount() == static_cast<std::streamsize>(n);
  };
  return s;
}

// Looks for "." or ".." as a whole segment: "/a/../b" matches, "/a..b" does not. It is given the
// decoded path, so "%2e%2e" matches as well.
bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto seg = path.substr(start, end - start);
    if (seg == ".." || seg == ".") return true;
    start = end + 1;
  }
  return false;
}

std::string content_type(std::string_view path) {
  if (path.ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace

// State shared by one acceptor thread, one worker thread per connection and the public methods.
// The options, TLS context, listener and port are set before the acceptor starts and stay fixed
// while threads run, so they are read without mu.
struct MirrorServer::Impl {
  struct Canned {
    std::string body;
    int status = 200;
  };
  // Setting done is the thread's last step, so whoever sees it can join without a long wait.
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // Only complete lets the connection serve another request. Dropped is a cut the fault asked for;
  // failed is a broken read or write, or a shutdown.
  enum class BodyEnd { complete, dropped, failed };

  Options options;
  std::unique_ptr<TempDir> cert_dir;  // HTTPS only
  std::filesystem::path ca_pem;       // HTTPS only
#ifdef B2_KIT_TLS
  SSL_CTX* ssl_ctx = nullptr;  // HTTPS only; set before the acceptor starts
#endif
  sock::Handle listener = sock::kNone;
  std::uint16_t port = 0;
  std::atomic<std::size_t> accepted{0};
  std::thread acceptor;

  mutable std::mutex mu;
  std::condition_variable stop_cv;       // ends stalls and trickle pauses at shutdown
  bool stopping = false;                 // guarded by mu
  std::map<std::string, Fault> faults;   // guarded by mu; `times` counts down here
  std::map<std::string, Canned> bodies;  // guarded by mu
  std::vector<RecordedRequest> records;  // guarded by mu
  std::set<sock::Handle> open_fds;       // guarded by mu; shut down by the destructor
  std::list<Worker> workers;             // guarded by mu

  // Shutdown order matters: stopping is set first, then blocked socket calls and waits are broken
  // off, then the threads are joined, and only then are the listener and TLS context they use
  // released.
  ~Impl() {
    {
      std::lock_guard lock(mu);
      stopping = true;
      for (sock::Handle h : open_fds) sock::shutdown_both(h);
    }
    stop_cv.notify_all();
    // The acceptor blocks in accept: a connection of our own wakes it, and it
    // sees `stopping`. Should that fail, shutting the listener down still
    // ends a blocked accept on Linux.
    if (acceptor.joinable()) {
      if (!sock::poke(port)) sock::shutdown_both(listener);
      acceptor.join();
    }
    // The acceptor is gone, so no worker is added any more.
    for (auto& w : workers) {
      // Joined without holding mu: a worker takes it on its way out of serve, so holding it here
      // would hang both.
      if (w.thread.joinable()) w.thread.join();
    }
    if (listener != sock::kNone) sock::close(listener);
#ifdef B2_KIT_TLS
    if (ssl_ctx) SSL_CTX_free(ssl_ctx);
#endif
  }

  // Waits `d` unless the server is stopping; false when it is.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // Even without a delay the flag is checked, so no new answer begins during shutdown.
    if (d.count() <= 0) return !stopping;
    return !stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

  // Hands out a copy of the path's fault and counts one use under the same lock, so two
  // connections cannot both take the last one. With times = 2 the second request erases the entry
  // and the third finds none; without times it stays until replaced or cleared.
  std::optional<Fault> take_fault(const std::string& path) {
    std::lock_guard lock(mu);
    auto it = faults.find(path);
    if (it == faults.end()) return std::nullopt;
    Fault f = it->second;
    if (it->second.times) {
      if (*it->second.times <= 0) {
        faults.erase(it);
        return std::nullopt;
      }
      if (--*it->second.times == 0) faults.erase(it);
    }
    return f;
  }

  void accept_loop() {
    for (;;) {
      std::uint16_t remote_port = 0;
      sock::Handle h = sock::accept_one(listener, remote_port);
      // Taken only after accept returns, and held from the stopping check until the handle is
      // registered. So either the destructor finds the handle in open_fds, or this loop sees
      // stopping.
      std::lock_guard lock(mu);
      if (stopping) {
        // This may be the destructor's own wake-up connection; it is closed without being counted.
        if (h != sock::kNone) sock::close(h);
        return;
      }
      if (h == sock::kNone) continue;
      accepted.fetch_add(1);
      // Finished workers are joined here, at the next accept, so that a long run does not pile up
      // ended threads.
      for (auto it = workers.begin(); it != workers.end();) {
        if (it->done.load()) {
          it->thread.join();
          it = workers.erase(it);
        } else {
          ++it;
        }
      }
      open_fds.insert(h);
      Worker& w = workers.emplace_back();
      // The thread keeps a reference to its own list element, which std::list leaves in place
      // while others are added or erased.
      w.thread = std::thread([this, h, remote_port, &w] {
        serve(h, remote_port);
        w.done.store(true);
      });
    }
  }

  void serve(sock::Handle h, std::uint16_t remote_port) {
    SSL* ssl = nullptr;
    bool handshake_ok = true;
#ifdef B2_KIT_TLS
    if (ssl_ctx) {
      ssl = SSL_new(ssl_ctx);
      // A failed handshake skips the requests but not the cleanup below, and the connection has
      // already been counted.
      handshake_ok = ssl && SSL_set_fd(ssl, h) == 1 && SSL_accept(ssl) == 1;
    }
#endif
    Connection conn(h, ssl);
    if (handshake_ok) serve_requests(conn, remote_port);
#ifdef B2_KIT_TLS
    if (ssl) {
      // Sends the TLS close_notify. A dropped connection must end without it, and OpenSSL does not
      // allow the call after a failed handshake.
      if (handshake_ok && !conn.dropped()) SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ERR_clear_error();
#endif
    {
      std::lock_guard lock(mu);
      // Removed before the close: once closed, the number can be given to a new socket, and the
      // destructor would then shut down the wrong one.
      open_fds.erase(h);
    }
    sock::shutdown_write(h);
    sock::close(h);
  }

  // Serves requests in turn until one ends the connection. Bytes read past the current request
  // stay in buffer, so requests sent back to back are answered in order.
  void serve_requests(Connection& conn, std::uint16_t remote_port) {
    std::string buffer;
    char chunk[16 * 1024];
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHead) {
          send_simple(conn, 431, "", false, false);
          return;
        }
        long n = conn.read_some(chunk, sizeof chunk);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      auto head = wire::parse_head(std::string_view(buffer).substr(0, end));
      // The parsed head owns copies of its text, so the buffer can be cut here, including the four
      // bytes of the blank line.
      buffer.erase(0, end + 4);
      if (!head) {
        send_simple(conn, 400, "", false, false);
        return;
      }
      // Recorded before the answer, so a request that is then refused, stalled or dropped is still
      // listed; one that does not parse is not.
      record(*head, remote_port);

      // GET and HEAD carry no body, but a stray one must not be read as the
      // next request.
      if (head->headers.contains("transfer-encoding")) {
        // Such a body is not decoded, so its end is unknown and the connection cannot be used for
        // another request.
        send_simple(conn, 501, "", false, false);
        return;
      }
      if (auto it = head->headers.find("content-length"); it != head->headers.end()) {
        std::size_t want = std::strtoull(it->second.c_str(), nullptr, 10);
        while (buffer.size() < want) {
          long n = conn.read_some(chunk, sizeof chunk);
          if (n <= 0) return;
          buffer.append(chunk, static_cast<std::size_t>(n));
        }
        buffer.erase(0, want);
      }
      if (!answer(conn, *head)) return;
    }
  }

  void record(const wire::RequestHead& head, std::uint16_t remote_port) {
    RecordedRequest r{head.method, head.path, head.target, head.headers, head.version, remote_port};
    std::lock_guard lock(mu);
    records.push_back(std::move(r));
  }

  // HTTP/1.0 closes unless the client asks for keep-alive; HTTP/1.1 stays open unless it asks for
  // close.
  static bool wants_keep_alive(const wire::RequestHead& head) {
    std::string c;
    if (auto it = head.headers.find("connection"); it != head.headers.end()) c = lower(it->second);
    if (head.version == "HTTP/1.0") return c.find("keep-alive") != std::string::npos;
    return c.find("close") == std::string::npos;
  }

  static std::string head_text(int status, std::uint64_t length, bool keep_alive,
                               const std::vector<std::pair<std::string, std::string>>& extra) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + " " + std::string(wire::reason_phrase(status)) + "\r\n";
    for (const auto& [name, value] : extra) h += name + ": " + value + "\r\n";
    h += "Content-Length: " + std::to_string(length) + "\r\n";
    h += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    h += "\r\n";
    return h;
  }

  // Returns whether the connection can go on: the answer was written in full and keep_alive holds.
  static bool send_simple(Connection& conn, int status, const std::string& body, bool keep_alive, bool head_only) {
    std::string out = head_text(status, body.size(), keep_alive, {{"Content-Type", "text/plain"}});
    if (!head_only) out += body;
    return conn.write_all(out) && keep_alive;
  }

  // Rewrites the first matching prefix: an entry from "/m2/" to "/m1/" turns "/m2/a.bin" into
  // "/m1/a.bin". Only the file lookup uses the result; faults, set bodies and records keep the
  // path as requested.
  std::string file_path(const std::string& path) const {
    for (const auto& [from, to] : options.same_files_as) {
      if (path.starts_with(from)) return to + path.substr(from.size());
    }
    return path;
  }

  // Answers one request; false when the connection must end.
  bool answer(Connection& conn, const wire::RequestHead& req) {
    // Taken before the method is checked, so a HEAD or a refused method also uses up one of the
    // fault's times.
    Fault fault = take_fault(req.path).value_or(Fault{});
    if (!pause(fault.stall_before_head)) return false;

    bool keep_alive = wants_keep_alive(req);
    bool head_only = req.method == "HEAD";
    if (req.method != "GET" && !head_only) return send_simple(conn, 405, "", keep_alive, false);

    int status = 200;
    bool ranges = true;
    std::optional<Source> source;
    // The first match decides: a fault's status, a fault's body, a body given to set_body, then a
    // file under root.
    if (fault.status != 0) {
      status = fault.status;
      source = string_source(fault.body.value_or(""));
      // Without this a Range header would turn the injected status into a 206.
      ranges = false;
    } else if (fault.body) {
      source = string_source(*fault.body);
    } else {
      std::optional<Canned> canned;
      {
        // Held for the copy alone, so a slow client does not block the other connections.
        std::lock_guard lock(mu);
        if (auto it = bodies.find(req.path); it != bodies.end()) canned = it->second;
      }
      if (canned) {
        status = canned->status;
        ranges = status == 200;
        source = string_source(std::move(canned->body));
      } else if (!options.root.empty() && !has_dot_segment(req.path)) {
        // The decoded path is UTF-8, which a path made from a std::string
        // would read in the ANSI code page on Windows.
        source = file_source(options.root / platform::path_from_utf8(file_path(req.path)).relative_path());
      }
    }
    if (!source) return send_simple(conn, 404, "not found\n", keep_alive, head_only);

    std::vector<std::pair<std::string, std::string>> extra{{"Content-Type", content_type(req.path)}};
    if (ranges) extra.emplace_back("Accept-Ranges", "bytes");
    std::uint64_t first = 0;
    std::uint64_t length = source->size;
    auto range = req.headers.find("range");
    // With ignore_range the client gets a 200 and the whole body, although Accept-Ranges is still
    // sent.
    if (ranges && range != req.headers.end() && !fault.ignore_range) {
      auto ask = wire::parse_range(range->second, source->size);
      // The 416 fault acts only on requests that carry a Range header, even one that parse_range
      // would disregard.
      if (fault.answer_416 || ask.kind == wire::RangeAsk::Kind::unsatisfiable) {
        std::vector<std::pair<std::string, std::string>> h{
            {"Content-Range", "bytes */" + std::to_string(source->size)}};
        return conn.write_all(head_text(416, 0, keep_alive, h)) && keep_alive;
      }
      if (ask.kind == wire::RangeAsk::Kind::satisfiable) {
        std::uint64_t last = ask.last;
        first = ask.first;
        if (fault.wrong_offset) {
          // An honest Content-Range for the wrong bytes: the client must
          // compare it with what it asked for.
          first = std::min<std::uint64_t>(*fault.wrong_offset, source->size - 1);
          if (first > last) last = source->size - 1;
        }
        status = 206;
        length = last - first + 1;
        extra.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(source->size));
      }
    }

    // The head announces the full length even when a fault will cut the body, so the client can
    // notice the missing bytes.
    if (!conn.write_all(head_text(status, length, keep_alive, extra))) return false;
    if (head_only) return keep_alive;
    switch (send_body(conn, *source, first, length, fault)) {
      case BodyEnd::complete: return keep_alive;
      case BodyEnd::dropped: conn.mark_dropped(); return false;
      case BodyEnd::failed: return false;
    }
    return false;
  }

  // Stall and drop points count bytes of this body, not file offsets. With length 10, stall_at 4
  // and drop_after 6 it sends 4 bytes, pauses, sends 2 and drops.
  BodyEnd send_body(Connection& conn, const Source& source, std::uint64_t first, std::uint64_t length,
                    const Fault& fault) {
    std::vector<char> buf;
    std::uint64_t sent = 0;
    // No stall point counts as already stalled, which keeps the code below from reading an empty
    // stall_at.
    bool stalled = !fault.stall_at.has_value();
    for (;;) {
      // Tested first, so drop_after = 0 sends the head alone, and a drop at the same byte as a
      // stall happens without the pause.
      if (fault.drop_after && sent >= *fault.drop_after) return BodyEnd::dropped;
      if (!stalled && sent >= *fault.stall_at) {
        stalled = true;
        if (!pause(fault.stall_for)) return BodyEnd::failed;
      }
      // Comes after the stall check, so a stall point equal to the length still pauses once the
      // last byte is out.
      if (sent >= length) break;
      std::uint64_t n = fault.trickle_bytes ? fault.trickle_bytes : kChunk;
      n = std::min(n, length - sent);
      // Pieces are cut to end exactly on the drop or stall point. The checks above leave both
      // points beyond sent, so n stays above zero.
      if (fault.drop_after) n = std::min<std::uint64_t>(n, *fault.drop_after - sent);
      if (!stalled) n = std::min<std::uint64_t>(n, *fault.stall_at - sent);
      buf.resize(static_cast<std::size_t>(n));
      if (!source.read(first + sent, buf.data(), buf.size())) return BodyEnd::failed;
      if (!conn.write_all(std::string_view(buf.data(), buf.size()))) return BodyEnd::failed;
      sent += n;
      if (fault.trickle_bytes && sent < length && !pause(fault.trickle_every)) return BodyEnd::failed;
    }
    // A drop point past the end still ends the connection after the body.
    return fault.drop_after ? BodyEnd::dropped : BodyEnd::complete;
  }
};

// Sets up everything the threads read before starting the acceptor. If a step throws, ~Impl cleans
// up and skips an acceptor or listener that does not exist yet.
std::unique_ptr<MirrorServer> MirrorServer::start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);

  if (impl->options.https) {
#ifdef B2_KIT_TLS
    impl->cert_dir = std::make_unique<TempDir>();
    TestCertificates certs = make_test_certificates(impl->cert_dir->path());
    impl->ca_pem = certs.ca_pem;
    impl->ssl_ctx = SSL_CTX_new(TLS_server_method());
    if (!impl->ssl_ctx || SSL_CTX_use_certificate_file(impl->ssl_ctx, certs.cert_pem.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl->ssl_ctx, certs.key_pem.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("mirror server: cannot load the test certificate");
    }
    SSL_CTX_set_min_proto_version(impl->ssl_ctx, TLS1_2_VERSION);
#else
    throw std::runtime_error("mirror server: HTTPS is served on Linux only");
#endif
  }

  const sock::Bound bound = sock::bind_loopback_for_urls(256);
  impl->listener = bound.handle;
  impl->port = bound.port;

  // The thread holds the plain address: moving the unique_ptr into the MirrorServer leaves the
  // Impl where it is.
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<MirrorServer>(new MirrorServer(std::move(impl)));
}

MirrorServer::MirrorServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs. Destroying it stops the server and
// waits for its threads.
MirrorServer::~MirrorServer() = default;

std::uint16_t MirrorServer::port() const { return impl_->port; }

std::string MirrorServer::base_url() const {
  return std::string(impl_->options.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + "/";
}

// Empty unless the server was started with HTTPS.
std::filesystem::path MirrorServer::ca_file() const { return impl_->ca_pem; }

void MirrorServer::set_fault(const std::string& path, Fault fault) {
  std::lock_guard lock(impl_->mu);
  // Replaces an earlier fault along with its remaining count; a request already being answered
  // keeps its own copy.
  impl_->faults[path] = std::move(fault);
}

void MirrorServer::set_body(const std::string& path, std::string body, int status) {
  std::lock_guard lock(impl_->mu);
  impl_->bodies[path] = Impl::Canned{std::move(body), status};
}

void MirrorServer::clear_faults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

std::vector<RecordedRequest> MirrorServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records;
}

// Compares decoded paths without their query and counts every method, so a HEAD and a GET of one
// file make two.
std::size_t MirrorServer::count(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<std::size_t>(
      std::ranges::count_if(impl_->records, [&](const RecordedRequest& r) { return r.path == path; }));
}

// Includes connections that sent no request or failed the TLS handshake. clear_requests does not
// reset it.
std::size_t MirrorServer::connections() const { return impl_->accepted.load(); }

void MirrorServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->records.clear();
}

}  // namespace b2::test
