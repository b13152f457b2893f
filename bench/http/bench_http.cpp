// Throughput of HttpClient next to the curl command-line tool, on one nginx
// over a temporary folder on 127.0.0.1: many keep-alive GETs of a small file,
// and one 1 GiB body. Prints requests/s, MB/s and the ratio to curl.

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit/mirror_server.hpp"
#include "net/http_client.hpp"

// Times the same two downloads with the library client and with curl, and keeps the fastest run of
// each. main writes both files before it starts the server, then each round makes the four timed
// calls in turn, so a slow spell on the machine tends to touch both sides. A failed client
// transfer or curl run throws, and main's handler turns that into exit code 1.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequests = 2000;
constexpr std::size_t kSmallSize = 1024;
constexpr std::uint64_t kBigSize = 1ull << 30;
constexpr int kRounds = 3;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void write_big(const std::filesystem::path& p) {
  std::ofstream out(p, std::ios::binary);
  std::string block(1 << 20, '\0');
  // The shift and the cast keep bits 13 to 20 of the product, so the bytes vary along the block:
  // index 0 gives 0 and index 1 gives 187.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  // 1 GiB is exactly 1024 blocks of 1 MiB. A size that is no multiple of the block would be
  // rounded up here and then fail the byte count in client_big.
  for (std::uint64_t done = 0; done < kBigSize; done += block.size()) out.write(block.data(), block.size());
  if (!out) throw std::runtime_error("cannot write the 1 GiB file");
}

// Runs curl with `args`; the wall time of the whole process.
double run_curl(const std::vector<std::string>& args) {
  // The pointers borrow the storage of prog and args, which must stay unchanged until the spawn;
  // the list has to end in a null pointer.
  std::vector<char*> argv;
  std::string prog = "curl";
  argv.push_back(prog.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start curl");
  int status = 0;
  // Waiting before the clock is read puts curl's start-up and exit inside the measured time.
  waitpid(pid, &status, 0);
  double t = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
  return t;
}

double client_small(const b2::net::HttpClient& client, const std::string& url) {
  auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    auto r = client.get(url).send();
    if (!r) throw std::runtime_error(b2::net::error_chain_text(r.error()));
    // The body is read in full and its length checked, so a truncated reply cannot count as a fast
    // one.
    auto body = r->text();
    if (!body || body->size() != kSmallSize) throw std::runtime_error("short small body");
  }
  return seconds_since(start);
}

double client_big(const b2::net::HttpClient& client, const std::string& url) {
  auto start = Clock::now();
  auto r = client.get(url).send();
  if (!r) throw std::runtime_error(b2::net::error_chain_text(r.error()));
  std::uint64_t got = 0;
  while (true) {
    auto piece = r->next_chunk();
    if (!piece) throw std::runtime_error(b2::net::error_chain_text(piece.error()));
    // An empty piece marks the end of the body. Pieces are counted and dropped, so this loop never
    // gathers the whole 1 GiB.
    if (piece->empty()) break;
    got += piece->size();
  }
  if (got != kBigSize) throw std::runtime_error("short big body");
  return seconds_since(start);
}

}  // namespace

int main() try {
  b2::test::TempDir dir;
  b2::test::write_file(dir / "small.bin", std::string(kSmallSize, 'x'));
  write_big(dir / "big.bin");
  // Declared after dir and so destroyed before it: the folder outlives the server handle.
  auto nginx = b2::test::Nginx::start(dir.path());
  std::string small = nginx->base_url() + "small.bin";
  std::string big = nginx->base_url() + "big.bin";

  // curl keeps one connection for all URLs of one command line.
  std::vector<std::string> small_args = {
      "-s", "--http1.1", "--noproxy", "*", "-o", "/dev/null", small + fmt::format("?[1-{}]", kRequests)};
  std::vector<std::string> big_args = {"-s", "--http1.1", "--noproxy", "*", "-o", "/dev/null", big};

  double best_client_small = 1e9, best_curl_small = 1e9, best_client_big = 1e9, best_curl_big = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    // A new client per round, as every patch pass makes its own.
    auto client = b2::net::build_http_client();
    if (!client) throw std::runtime_error(client.error());
    best_client_small = std::min(best_client_small, client_small(*client, small));
    best_curl_small = std::min(best_curl_small, run_curl(small_args));
    best_client_big = std::min(best_client_big, client_big(*client, big));
    best_curl_big = std::min(best_curl_big, run_curl(big_args));
  }

  double rps_client = kRequests / best_client_small, rps_curl = kRequests / best_curl_small;
  // MB here means a million bytes, so the body is about 1073.7 MB; a best time of 0.5 s prints as
  // 2147 MB/s.
  double mbs_client = kBigSize / 1e6 / best_client_big, mbs_curl = kBigSize / 1e6 / best_curl_big;
  fmt::print("{} keep-alive GETs of {} bytes (best of {}):\n", kRequests, kSmallSize, kRounds);
  fmt::print("  HttpClient {:10.0f} requests/s\n  curl       {:10.0f} requests/s\n  ratio      {:10.2f}\n", rps_client,
             rps_curl, rps_client / rps_curl);
  fmt::print("one body of 1 GiB (best of {}):\n", kRounds);
  fmt::print("  HttpClient {:10.0f} MB/s\n  curl       {:10.0f} MB/s\n  ratio      {:10.2f}\n", mbs_client, mbs_curl,
             mbs_client / mbs_curl);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "bench-http: %s\n", e.what());
  return 1;
}
