/*
 * Stands in front of a real file system and makes chosen calls fail or fall short. An operation
 * that can be faulted first goes through check(), which counts it, picks a matching rule and runs
 * the hook; then it either returns the injected error or forwards to real_. Handles carry no path,
 * so open() records one for each and close() drops it, which lets rules match reads and writes by
 * path too. mutex_ guards the shared state and is released before hooks, answer functions and real
 * calls run.
 */
#include "kit/fault_file_system.hpp"

#include <algorithm>
#include <utility>

namespace b2::test {

namespace fs = std::filesystem;
using platform::FileHandle;
using platform::OsResult;

FaultFileSystem::FaultFileSystem(std::vector<FileFault> faults, platform::FileSystem& real) : real_(real) {
  for (auto& f : faults) rules_.push_back(Rule{std::move(f)});
}

void FaultFileSystem::add_fault(FileFault fault) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{std::move(fault)});
}

void FaultFileSystem::on_call(std::function<void(FileOp, const fs::path&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void FaultFileSystem::answer_volume_space(std::function<Result<platform::VolumeSpace>(const fs::path&)> answer) {
  std::lock_guard lock(mutex_);
  space_ = std::move(answer);
}

void FaultFileSystem::answer_volume_path(std::function<Result<fs::path>(const fs::path&)> answer) {
  std::lock_guard lock(mutex_);
  volume_ = std::move(answer);
}

// Includes the calls that were given a fault, since check() counts before it looks at the rules.
std::size_t FaultFileSystem::calls(FileOp op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

std::size_t FaultFileSystem::injected(FileOp op) const {
  std::lock_guard lock(mutex_);
  auto it = injected_.find(op);
  return it == injected_.end() ? 0 : it->second;
}

// The first rule in order that matches and is due supplies the fault. With skip 1 and times 2, a
// rule lets its first matching call pass, hits the second and third, and lets later ones pass. A
// rule that is not yet due or is used up still counts the call and leaves it to the rules after
// it; rules behind the one that fires do not see the call at all.
std::optional<FileFault> FaultFileSystem::check(FileOp op, const fs::path& path) {
  std::function<void(FileOp, const fs::path&)> hook;
  std::optional<FileFault> error;
  {
    std::lock_guard lock(mutex_);
    ++calls_[op];
    const std::string name = path.generic_string();
    for (auto& rule : rules_) {
      const FileFault& f = rule.fault;
      // Plain text suffix on the path with forward slashes: "data.bin" also matches "olddata.bin",
      // and an empty suffix matches every path.
      if (f.op != op || !name.ends_with(f.path_suffix)) continue;
      const std::size_t n = rule.seen++;
      if (n < f.skip) continue;
      // n is at least f.skip here, so the subtraction cannot wrap. Without times the rule keeps
      // firing.
      if (f.times && n - f.skip >= static_cast<std::size_t>(*f.times)) continue;
      error = f;
      ++injected_[op];
      break;
    }
    // Copied under the lock, so replacing the hook meanwhile cannot disturb this call. The hook
    // runs before the operation, faulted or not, and a fault it adds counts from the next call on.
    hook = hook_;
  }
  // Outside the lock: a hook may block until the test lets it go.
  if (hook) hook(op, path);
  return error;
}

// Gives an empty path for a handle that is not in open_; only rules with an empty suffix match
// that.
fs::path FaultFileSystem::path_of(FileHandle file) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(file);
  return it == open_.end() ? fs::path() : it->second;
}

OsResult<FileHandle> FaultFileSystem::open(const fs::path& path, platform::OpenMode mode) {
  if (auto e = check(FileOp::open, path)) return std::unexpected(e->error);
  auto file = real_.open(path, mode);
  if (file) {
    std::lock_guard lock(mutex_);
    // Assignment, not insertion: a handle value that comes round again takes its newest path.
    open_[*file] = path;
  }
  return file;
}

OsResult<std::size_t> FaultFileSystem::read(FileHandle file, std::span<char> into) {
  if (auto e = check(FileOp::read, path_of(file))) return std::unexpected(e->error);
  return real_.read(file, into);
}

// A fault has three forms: without accept the write fails; accept 0 reports success with no bytes
// written; any other accept passes on at most that many bytes. With accept 3, a 10-byte write
// hands 3 bytes to the real file and returns its result.
OsResult<std::size_t> FaultFileSystem::write(FileHandle file, std::span<const char> data) {
  if (auto e = check(FileOp::write, path_of(file))) {
    if (!e->accept) return std::unexpected(e->error);
    if (*e->accept == 0) return std::size_t{0};
    return real_.write(file, data.first(std::min(data.size(), *e->accept)));
  }
  return real_.write(file, data);
}

OsResult<void> FaultFileSystem::sync(FileHandle file) {
  if (auto e = check(FileOp::sync, path_of(file))) return std::unexpected(e->error);
  return real_.sync(file);
}

void FaultFileSystem::begin_writeback(FileHandle file) { real_.begin_writeback(file); }

void FaultFileSystem::answer_syncs_after_close(bool answer) {
  std::lock_guard lock(mutex_);
  syncs_after_close_ = answer;
}

// An answer set by the test wins; until one is set, the real file system decides.
bool FaultFileSystem::syncs_after_close() const {
  {
    std::lock_guard lock(mutex_);
    if (syncs_after_close_) return *syncs_after_close_;
  }
  return real_.syncs_after_close();
}

void FaultFileSystem::answer_whole_flush_volume(bool answer) {
  std::lock_guard lock(mutex_);
  whole_flush_volume_ = answer;
}

std::optional<std::uint64_t> FaultFileSystem::whole_flush_volume(FileHandle file) {
  {
    std::lock_guard lock(mutex_);
    // A set answer of true gives 1 for every handle, so all files seem to share one volume; false
    // gives none.
    if (whole_flush_volume_) return *whole_flush_volume_ ? std::optional<std::uint64_t>(1) : std::nullopt;
  }
  return real_.whole_flush_volume(file);
}

OsResult<void> FaultFileSystem::flush_volume(FileHandle file) {
  if (auto e = check(FileOp::flush_volume, path_of(file))) return std::unexpected(e->error);
  return real_.flush_volume(file);
}

// The entry goes before the real close: once closed, the same handle value may be given to an
// open() on another thread, and a later erase would remove that new entry.
void FaultFileSystem::close(FileHandle file) {
  {
    std::lock_guard lock(mutex_);
    open_.erase(file);
  }
  real_.close(file);
}

OsResult<platform::FileInfo> FaultFileSystem::info(FileHandle file) {
  if (auto e = check(FileOp::info, path_of(file))) return std::unexpected(e->error);
  return real_.info(file);
}

OsResult<platform::FileInfo> FaultFileSystem::info(const fs::path& path) {
  if (auto e = check(FileOp::info, path)) return std::unexpected(e->error);
  return real_.info(path);
}

// Counted and faulted as FileOp::info, so its calls use up the same skip and times as both info()
// overloads.
OsResult<platform::FileInfo> FaultFileSystem::link_info(const fs::path& path) {
  if (auto e = check(FileOp::info, path)) return std::unexpected(e->error);
  return real_.link_info(path);
}

// Rules see only the source path; a suffix that fits just the destination does not match.
OsResult<void> FaultFileSystem::rename(const fs::path& from, const fs::path& to) {
  if (auto e = check(FileOp::rename, from)) return std::unexpected(e->error);
  return real_.rename(from, to);
}

OsResult<void> FaultFileSystem::unlink(const fs::path& path) {
  if (auto e = check(FileOp::unlink, path)) return std::unexpected(e->error);
  return real_.unlink(path);
}

OsResult<void> FaultFileSystem::remove(const fs::path& path) {
  if (auto e = check(FileOp::remove, path)) return std::unexpected(e->error);
  return real_.remove(path);
}

OsResult<void> FaultFileSystem::create_directories(const fs::path& path) {
  if (auto e = check(FileOp::create_directories, path)) return std::unexpected(e->error);
  return real_.create_directories(path);
}

OsResult<void> FaultFileSystem::may_create_in(const fs::path& folder) {
  if (auto e = check(FileOp::may_create_in, folder)) return std::unexpected(e->error);
  return real_.may_create_in(folder);
}

// An injected fault comes before the test's own answer, and its error code is turned into text
// because this result carries a message. With no answer function set, the real volume is asked.
Result<platform::VolumeSpace> FaultFileSystem::volume_space(const fs::path& folder) {
  if (auto e = check(FileOp::volume_space, folder)) return fail(platform::system_error_text(e->error));
  std::function<Result<platform::VolumeSpace>(const fs::path&)> answer;
  {
    std::lock_guard lock(mutex_);
    answer = space_;
  }
  return answer ? answer(folder) : real_.volume_space(folder);
}

Result<fs::path> FaultFileSystem::volume_path(const fs::path& folder) {
  if (auto e = check(FileOp::volume_path, folder)) return fail(platform::system_error_text(e->error));
  std::function<Result<fs::path>(const fs::path&)> answer;
  {
    std::lock_guard lock(mutex_);
    answer = volume_;
  }
  return answer ? answer(folder) : real_.volume_path(folder);
}

}  // namespace b2::test
