// The fixture of base/'s file tests: a fresh directory of the test's own, removed with
// everything in it afterwards, and a way to put files in it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace vamu {

class FileTest : public ::testing::Test {
 protected:
  // Writes `content` to `name` in the directory and returns the file's path.
  std::string make_file(std::string_view name, std::string_view content) const {
    const std::string path = temp_ / name;
    testing::write_file(path, content);
    return path;
  }

  testing::TempDir temp_;
  const std::string dir_ = temp_.path();
};

}  // namespace vamu
