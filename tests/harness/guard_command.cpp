// quibra-test-guard COMMAND [ARG …]: runs a test command (the browser tests, the layer checks) under the guard,
// so that nothing it starts outlives it. Exits with the command's status.
#include <unistd.h>

#include <cstdio>

#include "harness/guard.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quibra-test-guard COMMAND [ARG …]\n");
    return 2;
  }
  return quibra::testing::run_guarded([&] {
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
  });
}
