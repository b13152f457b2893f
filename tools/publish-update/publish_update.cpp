/*
 * Parses the command line into options, then publishes one package in a fixed order: copy, sign,
 * read the signature back, write the JSON document. Each step returns an error that ends the run,
 * so the document is replaced only after the package and its signature are in place. A failure
 * midway can leave a copied package behind, but the previous document still stands.
 */
#include "publish_update.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace b2::publish {
namespace fs = std::filesystem;

std::string usage_text() {
  return "usage: b2-publish-update --key SECRET_KEY --version X.Y.Z [--notes TEXT] [--date RFC3339]\n"
         "                         [--target linux] [--arch x86_64] [--minisign PATH] [--legacy] PACKAGE MIRROR_FOLDER\n"
         "  Copies PACKAGE to MIRROR_FOLDER/update/, signs it there with minisign's secret key (minisign asks for its\n"
         "  password when it has one) and writes MIRROR_FOLDER/update/TARGET-ARCH.json last.\n"
         "  --legacy  the legacy signature over the whole file (minisign -l) instead of the default hashed one\n";
}

namespace {

// Accepted values become parts of file names, so a slash or a space is refused. Empty is refused
// too, which is how a missing --version gets caught.
bool plain_token(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '-' || c == '_' || c == '+';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}", p.string()));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Status write_all(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the check must come after it to see a late write error. A
  // failed open also shows up there.
  out.close();
  if (!out) return fail(fmt::format("cannot write {}", p.string()));
  return {};
}

// Runs minisign with an argument list: nothing in a value can become a
// shell word.
Status run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from `args`, which has to stay unchanged until the spawn call returns.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = args[0].find('/') != std::string::npos ? posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                                                  : posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  // The spawn functions return the error number instead of setting errno.
  if (rc != 0) return fail(fmt::format("cannot run {}: {}", args[0], std::strerror(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait while the child is still running, so EINTR just waits again.
    if (errno != EINTR) return fail(fmt::format("waiting for {}: {}", args[0], std::strerror(errno)));
  }
  // The message shows the raw wait status, not the exit code: on Linux, exit code 1 appears as
  // 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(fmt::format("{} failed (status {})", args[0], status));
  return {};
}

}  // namespace

Result<Options> parse_args(const std::vector<std::string>& args) {
  Options o;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      // Returns before the required values are checked, so the caller must look at `help` before
      // using anything else.
      o.help = true;
      return o;
    }
    if (a == "--legacy") {
      o.legacy = true;
      continue;
    }
    // Only a double dash marks an option here; "-x" counts as a positional argument.
    if (!a.starts_with("--")) {
      positional.push_back(a);
      continue;
    }
    // This runs before the name is recognised, so an unknown option in last place is reported as
    // needing a value. The value is taken as it stands, even if it starts with "--".
    if (i + 1 >= args.size()) return fail(fmt::format("{} needs a value", a));
    const std::string& v = args[++i];
    if (a == "--key")
      o.secret_key = v;
    else if (a == "--version")
      o.version = v;
    else if (a == "--notes")
      o.notes = v;
    else if (a == "--date")
      o.date = v;
    else if (a == "--target")
      o.target = v;
    else if (a == "--arch")
      o.arch = v;
    else if (a == "--minisign")
      o.minisign = v;
    else
      return fail(fmt::format("unknown option \"{}\"", a));
  }
  if (positional.size() != 2) return fail("PACKAGE and MIRROR_FOLDER are needed");
  o.package = positional[0];
  o.mirror = positional[1];
  if (o.secret_key.empty()) return fail("--key is needed");
  if (!plain_token(o.version)) return fail("--version X.Y.Z is needed");
  if (!plain_token(o.target) || !plain_token(o.arch)) return fail("--target and --arch are plain words");
  return o;
}

// Relies on parse_args having checked version, target and arch, which go into file names here
// unchecked.
Result<fs::path> publish(const Options& o) {
  std::error_code ec;
  if (!fs::is_regular_file(o.package, ec)) return fail(fmt::format("{} is not a file", o.package.string()));
  const fs::path dir = o.mirror / "update";
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("cannot make {}: {}", dir.string(), ec.message()));
  // For example, package "app" at version 1.3.0 with the defaults becomes
  // "app-1.3.0-linux-x86_64". A new version thus leaves the package named by the current document
  // untouched, while repeating a version overwrites it.
  const std::string name = fmt::format("{}-{}-{}-{}", o.package.filename().string(), o.version, o.target, o.arch);
  const fs::path package = dir / name;
  const fs::path sig = dir / (name + ".minisig");
  fs::copy_file(o.package, package, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(fmt::format("cannot copy {} to {}: {}", o.package.string(), package.string(), ec.message()));

  // The launcher takes a package only for the version its signed comment names.
  std::vector<std::string> cmd = {o.minisign, "-S",
                                  "-s",       o.secret_key.string(),
                                  "-m",       package.string(),
                                  "-x",       sig.string(),
                                  "-t",       fmt::format("version:{} file:{}", o.version, name)};
  if (o.legacy) cmd.push_back("-l");
  if (auto ok = run(cmd); !ok) return fail(ok.error());
  auto signature = read_all(sig);
  if (!signature) return fail(signature.error());

  // A given date is used unchecked. The clock is floored to whole seconds because %S would
  // otherwise print a fraction.
  const std::string date =
      o.date ? *o.date
             : fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                           std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  // The url is the bare file name, with no folder or host, and the signature is the full text of
  // the .minisig file.
  nlohmann::ordered_json doc = {
      {"version", o.version}, {"notes", o.notes}, {"pub_date", date}, {"url", name}, {"signature", *signature}};
  const fs::path out = dir / fmt::format("{}-{}.json", o.target, o.arch);
  // The temporary file sits in the same folder because a rename cannot cross file systems.
  const fs::path tmp = dir / fmt::format(".{}-{}.json.tmp", o.target, o.arch);
  if (auto ok = write_all(tmp, doc.dump(2) + "\n"); !ok) return fail(ok.error());
  fs::rename(tmp, out, ec);
  if (ec) return fail(fmt::format("cannot write {}: {}", out.string(), ec.message()));
  return out;
}

}  // namespace b2::publish
