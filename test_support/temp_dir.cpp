// Made with mkdtemp; removed with remove_all, errors ignored (a test may have removed it).
#include "test_support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vamu::testing {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/vamu-test-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vamu::testing
