// The mirror server: a small HTTP/1.1 server of its own (one thread per
// connection, blocking sockets) so that every fault is exact: a drop closes
// the TCP connection after precisely N body bytes, a stall sends nothing at
// all, and connections are counted where they are accepted.

#include "mirror_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "http_wire.hpp"
#include "test_ca.hpp"

namespace b2::test {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kChunk = 64 * 1024;

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Writes to a socket whose peer has gone must fail with EPIPE instead of
// ending the test process.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      sigaction(SIGPIPE, &ign, nullptr);
    }
  });
}

// One accepted socket, plain or TLS.
class Connection {
 public:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  long read_some(char* buf, std::size_t n) {
    if (ssl_) {
      int r = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
      return r > 0 ? r : -1;
    }
    for (;;) {
      ssize_t r = ::recv(fd_, buf, n, 0);
      if (r < 0 && errno == EINTR) continue;
      return r > 0 ? static_cast<long>(r) : -1;
    }
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      if (ssl_) {
        int r = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
        if (r <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(r));
      } else {
        ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(r));
      }
    }
    return true;
  }

  // A dropped connection ends with a bare FIN after the data already sent:
  // no TLS close_notify, as when a server or a link dies mid-transfer.
  void mark_dropped() { dropped_ = true; }
  bool dropped() const { return dropped_; }

 private:
  int fd_;
  SSL* ssl_;
  bool dropped_ = false;
};

// Where the bytes of an answer come from.
struct Source {
  std::uint64_t size = 0;
  std::function<bool(std::uint64_t offset, char* buf, std::size_t n)> read;
};

Source string_source(std::string body) {
  auto shared = std::make_shared<std::string>(std::move(body));
  Source s;
  s.size = shared->size();
  s.read = [shared](std::uint64_t off, char* buf, std::size_t n) {
    std::memcpy(buf, shared->data() + off, n);
    return true;
  };
  return s;
}

struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<Source> file_source(const std::filesystem::path& file) {
  auto h = std::make_shared<FileHandle>();
  h->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (h->fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(h->fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Source s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.read = [h](std::uint64_t off, char* buf, std::size_t n) {
    while (n > 0) {
      ssize_t r = ::pread(h->fd, buf, n, static_cast<off_t>(off));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      buf += r;
      n -= static_cast<std::size_t>(r);
      off += static_cast<std::uint64_t>(r);
    }
    return true;
  };
  return s;
}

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

struct MirrorServer::Impl {
  struct Canned {
    std::string body;
    int status = 200;
  };
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  enum class BodyEnd { complete, dropped, failed };

  Options options;
  std::unique_ptr<TempDir> cert_dir;  // HTTPS only
  std::filesystem::path ca_pem;       // HTTPS only
  SSL_CTX* ssl_ctx = nullptr;         // HTTPS only; set before the acceptor starts
  int listen_fd = -1;
  int wake[2] = {-1, -1};  // the destructor writes to wake[1] to end the acceptor
  std::uint16_t port = 0;
  std::atomic<std::size_t> accepted{0};
  std::thread acceptor;

  mutable std::mutex mu;
  std::condition_variable stop_cv;       // ends stalls and trickle pauses at shutdown
  bool stopping = false;                 // guarded by mu
  std::map<std::string, Fault> faults;   // guarded by mu; `times` counts down here
  std::map<std::string, Canned> bodies;  // guarded by mu
  std::vector<RecordedRequest> records;  // guarded by mu
  std::set<int> open_fds;                // guarded by mu; shut down by the destructor
  std::list<Worker> workers;             // guarded by mu

  ~Impl() {
    {
      std::lock_guard lock(mu);
      stopping = true;
      for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    stop_cv.notify_all();
    if (wake[1] >= 0) {
      char x = 'x';
      [[maybe_unused]] auto r = ::write(wake[1], &x, 1);
    }
    if (acceptor.joinable()) acceptor.join();
    // The acceptor is gone, so no worker is added any more.
    for (auto& w : workers) {
      if (w.thread.joinable()) w.thread.join();
    }
    if (listen_fd >= 0) ::close(listen_fd);
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
    if (ssl_ctx) SSL_CTX_free(ssl_ctx);
  }

  // Waits `d` unless the server is stopping; false when it is.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    if (d.count() <= 0) return !stopping;
    return !stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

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
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd < 0) continue;
      accepted.fetch_add(1);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::uint16_t remote_port = ntohs(peer.sin_port);

      std::lock_guard lock(mu);
      for (auto it = workers.begin(); it != workers.end();) {
        if (it->done.load()) {
          it->thread.join();
          it = workers.erase(it);
        } else {
          ++it;
        }
      }
      if (stopping) {
        ::close(fd);
        continue;
      }
      open_fds.insert(fd);
      Worker& w = workers.emplace_back();
      w.thread = std::thread([this, fd, remote_port, &w] {
        serve(fd, remote_port);
        w.done.store(true);
      });
    }
  }

  void serve(int fd, std::uint16_t remote_port) {
    SSL* ssl = nullptr;
    bool handshake_ok = true;
    if (ssl_ctx) {
      ssl = SSL_new(ssl_ctx);
      handshake_ok = ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
    }
    Connection conn(fd, ssl);
    if (handshake_ok) serve_requests(conn, remote_port);
    if (ssl) {
      if (handshake_ok && !conn.dropped()) SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ERR_clear_error();
    {
      std::lock_guard lock(mu);
      open_fds.erase(fd);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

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
      buffer.erase(0, end + 4);
      if (!head) {
        send_simple(conn, 400, "", false, false);
        return;
      }
      record(*head, remote_port);

      // GET and HEAD carry no body, but a stray one must not be read as the
      // next request.
      if (head->headers.contains("transfer-encoding")) {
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

  static bool send_simple(Connection& conn, int status, const std::string& body, bool keep_alive, bool head_only) {
    std::string out = head_text(status, body.size(), keep_alive, {{"Content-Type", "text/plain"}});
    if (!head_only) out += body;
    return conn.write_all(out) && keep_alive;
  }

  // Answers one request; false when the connection must end.
  bool answer(Connection& conn, const wire::RequestHead& req) {
    Fault fault = take_fault(req.path).value_or(Fault{});
    if (!pause(fault.stall_before_head)) return false;

    bool keep_alive = wants_keep_alive(req);
    bool head_only = req.method == "HEAD";
    if (req.method != "GET" && !head_only) return send_simple(conn, 405, "", keep_alive, false);

    int status = 200;
    bool ranges = true;
    std::optional<Source> source;
    if (fault.status != 0) {
      status = fault.status;
      source = string_source(fault.body.value_or(""));
      ranges = false;
    } else if (fault.body) {
      source = string_source(*fault.body);
    } else {
      std::optional<Canned> canned;
      {
        std::lock_guard lock(mu);
        if (auto it = bodies.find(req.path); it != bodies.end()) canned = it->second;
      }
      if (canned) {
        status = canned->status;
        ranges = status == 200;
        source = string_source(std::move(canned->body));
      } else if (!options.root.empty() && !has_dot_segment(req.path)) {
        source = file_source(options.root / std::filesystem::path(req.path).relative_path());
      }
    }
    if (!source) return send_simple(conn, 404, "not found\n", keep_alive, head_only);

    std::vector<std::pair<std::string, std::string>> extra{{"Content-Type", content_type(req.path)}};
    if (ranges) extra.emplace_back("Accept-Ranges", "bytes");
    std::uint64_t first = 0;
    std::uint64_t length = source->size;
    auto range = req.headers.find("range");
    if (ranges && range != req.headers.end() && !fault.ignore_range) {
      auto ask = wire::parse_range(range->second, source->size);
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

    if (!conn.write_all(head_text(status, length, keep_alive, extra))) return false;
    if (head_only) return keep_alive;
    switch (send_body(conn, *source, first, length, fault)) {
      case BodyEnd::complete: return keep_alive;
      case BodyEnd::dropped: conn.mark_dropped(); return false;
      case BodyEnd::failed: return false;
    }
    return false;
  }

  BodyEnd send_body(Connection& conn, const Source& source, std::uint64_t first, std::uint64_t length,
                    const Fault& fault) {
    std::vector<char> buf;
    std::uint64_t sent = 0;
    bool stalled = !fault.stall_at.has_value();
    for (;;) {
      if (fault.drop_after && sent >= *fault.drop_after) return BodyEnd::dropped;
      if (!stalled && sent >= *fault.stall_at) {
        stalled = true;
        if (!pause(fault.stall_for)) return BodyEnd::failed;
      }
      if (sent >= length) break;
      std::uint64_t n = fault.trickle_bytes ? fault.trickle_bytes : kChunk;
      n = std::min(n, length - sent);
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

std::unique_ptr<MirrorServer> MirrorServer::start(Options options) {
  ignore_sigpipe();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);

  if (impl->options.https) {
    impl->cert_dir = std::make_unique<TempDir>();
    TestCertificates certs = make_test_certificates(impl->cert_dir->path());
    impl->ca_pem = certs.ca_pem;
    impl->ssl_ctx = SSL_CTX_new(TLS_server_method());
    if (!impl->ssl_ctx || SSL_CTX_use_certificate_file(impl->ssl_ctx, certs.cert_pem.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl->ssl_ctx, certs.key_pem.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("mirror server: cannot load the test certificate");
    }
    SSL_CTX_set_min_proto_version(impl->ssl_ctx, TLS1_2_VERSION);
  }

  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) throw std::runtime_error("mirror server: socket: " + std::string(std::strerror(errno)));
  int one = 1;
  ::setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listen_fd, 256) != 0) {
    throw std::runtime_error("mirror server: bind/listen: " + std::string(std::strerror(errno)));
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl->port = ntohs(addr.sin_port);
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) throw std::runtime_error("mirror server: pipe failed");

  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<MirrorServer>(new MirrorServer(std::move(impl)));
}

MirrorServer::MirrorServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MirrorServer::~MirrorServer() = default;

std::uint16_t MirrorServer::port() const { return impl_->port; }

std::string MirrorServer::base_url() const {
  return std::string(impl_->options.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + "/";
}

std::filesystem::path MirrorServer::ca_file() const { return impl_->ca_pem; }

void MirrorServer::set_fault(const std::string& path, Fault fault) {
  std::lock_guard lock(impl_->mu);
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

std::size_t MirrorServer::count(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<std::size_t>(
      std::ranges::count_if(impl_->records, [&](const RecordedRequest& r) { return r.path == path; }));
}

std::size_t MirrorServer::connections() const { return impl_->accepted.load(); }

void MirrorServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->records.clear();
}

}  // namespace b2::test
