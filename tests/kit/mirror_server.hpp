#pragma once

// A mirror server for tests: serves a folder on 127.0.0.1 (HTTP, or HTTPS
// with a certificate of a test CA made at start), answers Range requests, and
// misbehaves on chosen paths. It records every request for assertions.
//
// Thread safety: every member may be called from the test thread while the
// server's own threads answer requests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace b2::test {

// How the server answers one path. Every field is off by default; the server
// then serves the file below its root (404 when there is none).
//
// Fields combine (a stall before the head, then a trickle that drops). Every
// member has an initialiser so designated initialisers compile warning-free;
// GCC 12 still warns falsely about tables (arrays) of Faults, so tables hold
// a function that makes one.
struct Fault {
  int status = 0;                           // answer with this status and an empty body (or `body`), no Range
  std::optional<std::string> body{};        // serve this instead of the file
  std::optional<std::size_t> drop_after{};  // close the connection after N body bytes (at the latest after the body)
  std::chrono::milliseconds stall_before_head{0};  // wait this long before the head
  std::optional<std::size_t> stall_at{};           // after N body bytes ...
  std::chrono::milliseconds stall_for{0};          // ... send nothing for this long
  std::size_t trickle_bytes = 0;                   // a slow trickle: this many bytes ...
  std::chrono::milliseconds trickle_every{0};      // ... every interval
  bool ignore_range = false;                       // answer 200 with the whole body to a Range request
  std::optional<std::uint64_t> wrong_offset{};     // answer a Range request with 206 from this offset
  bool answer_416 = false;                         // answer a Range request with 416
  std::optional<int> times{};                      // apply to the next N requests only, then serve normally
};

struct RecordedRequest {
  std::string method{};
  std::string path{};                            // decoded path, "/m1/files.json"
  std::string target{};                          // as sent, with the query
  std::map<std::string, std::string> headers{};  // names lower case
  std::string version{};                         // "HTTP/1.1"
  std::uint16_t remote_port = 0;                 // tells connections apart
};

class MirrorServer {
 public:
  struct Options {
    std::filesystem::path root{};  // served folder; may be empty for set_body-only servers
    bool https = false;            // Linux only; start() throws elsewhere
    // Request paths under the first prefix are served from the files under
    // the second ({"/m2/", "/m1/"}): one tree behind several mirror bases,
    // where no symbolic link can be made. Faults, bodies and records keep
    // the path as it was asked.
    std::vector<std::pair<std::string, std::string>> same_files_as{};
  };

  static std::unique_ptr<MirrorServer> start(Options options);
  ~MirrorServer();

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT/" (or https)
  // The PEM file of the test CA that signed the server's certificate (HTTPS only).
  std::filesystem::path ca_file() const;

  // `path` is the decoded request path, "/m1/files/a b.bin".
  void set_fault(const std::string& path, Fault fault);
  // Serves `body` at `path` without a file; status 200 honours Range like a
  // file, any other status is sent as it is.
  void set_body(const std::string& path, std::string body, int status = 200);
  void clear_faults();  // every fault; bodies of set_body stay

  std::vector<RecordedRequest> requests() const;
  std::size_t count(const std::string& path) const;
  std::size_t connections() const;  // TCP connections accepted so far
  void clear_requests();

  struct Impl;

 private:
  explicit MirrorServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// nginx over a folder on a free loopback port, for realistic runs and
// benchmarks. Stops the server when destroyed.
class Nginx {
 public:
  static std::unique_ptr<Nginx> start(const std::filesystem::path& root);
  ~Nginx();
  std::uint16_t port() const;
  std::string base_url() const;              // "http://127.0.0.1:PORT/"
  std::filesystem::path access_log() const;  // one line per request, nginx's "combined" format
  struct Impl;

 private:
  explicit Nginx(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A fresh temporary folder, removed with everything in it when destroyed,
// also where a test took away permissions inside it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// A loopback port on which connections are refused: bound for the rest of
// the process and never listening, so nobody else can take it meanwhile.
std::uint16_t closed_port();

void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);
// The file's bytes, or an empty text while it does not exist (yet).
std::string read_if_present(const std::filesystem::path& p);
// `size` bytes of text made from `seed` (xorshift), the same for the same
// seed: file content that compresses somewhat.
std::string seeded_text(std::uint64_t seed, std::size_t size);

}  // namespace b2::test
