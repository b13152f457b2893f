#pragma once

// Publishing a launcher update: the package is copied under
// "update/" of the mirror folder, signed there with minisign (run as a
// child process with an argument list, no shell), and the update document
// "update/{target}-{arch}.json" is written last, in one rename, so that a
// live mirror never announces a package that is not there yet.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace b2::publish {

struct Options {
  std::filesystem::path package;     // the new launcher executable
  std::filesystem::path mirror;      // the mirror folder (the one that holds files.json)
  std::filesystem::path secret_key;  // minisign's secret key file
  std::string version;               // "1.3.0"
  std::string notes;
  std::optional<std::string> date;  // RFC 3339; now, in UTC, when absent
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string minisign = "minisign";  // looked up in PATH unless it has a "/"
  bool legacy = false;                // minisign -l: sign the file itself, not its hash
  bool help = false;
};

std::string usage_text();
Result<Options> parse_args(const std::vector<std::string>& args);

// The document's path on success.
Result<std::filesystem::path> publish(const Options& options);

}  // namespace b2::publish
