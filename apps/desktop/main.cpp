#include <string>
#include <vector>

#include "app/process.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quibra::process_main(args);
}
