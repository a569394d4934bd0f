#include <malloc.h>

#include <string>
#include <vector>

#include "app/process.h"

int main(int argc, char** argv) {
  // Large blocks (a list answer of several MiB, its copies on the way out) are mapped on their own and handed back
  // to the system when freed, instead of staying in the heap of whichever thread made them: the resident memory
  // of an idle program stays what it needs. A fixed threshold also keeps the allocator from raising it after the
  // first such block.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  std::vector<std::string> args(argv + 1, argv + argc);
  return quibra::process_main(args);
}
