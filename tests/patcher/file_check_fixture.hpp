#pragma once

// What the file check's suites share: a manifest entry for given content,
// and a folder that files are put in under their manifest names.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
#include "patcher/b_test_util.hpp"
#include "patcher/local_path.hpp"
#include "patcher/manifest.hpp"

namespace b2::test {

inline patcher::PatchFile entry_for(const std::string& name, const std::string& content) {
  return patcher::PatchFile{name, content.size(), xxh3(content)};
}

class FileCheckFolder : public ::testing::Test {
 protected:
  std::filesystem::path put(const std::string& name, const std::string& content) {
    std::filesystem::path p = patcher::local_target(dir_.path(), name);
    write_file(p, content);
    return p;
  }
  TempDir dir_;
};

}  // namespace b2::test
