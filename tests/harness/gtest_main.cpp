// The test binaries' entry: GoogleTest run under the guard, so that nothing a test starts outlives the run.
#include <gtest/gtest.h>

#include "harness/guard.h"

int main(int argc, char** argv) {
  return quibra::testing::run_guarded([&] {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  });
}
