// The monitor tests' main: a window start of the monitor under test lands here too (see
// fake_window.h); anything else runs the tests.
#include <gtest/gtest.h>

#include "vamu-reporter/src/monitor/testing/fake_window.h"

int main(int argc, char** argv) {
  if (const int status = vamu::testing::run_fake_window_if_asked(argc, argv); status >= 0) {
    return status;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
