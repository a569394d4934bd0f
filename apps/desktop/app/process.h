// The program's entry: switches, the page-runtime check, one running copy, the start-up step and the event loop.
#pragma once

#include <string>
#include <vector>

namespace quibra {

// Runs the program; gives the process exit code (0 for every normal end).
int process_main(const std::vector<std::string>& args);

}  // namespace quibra
