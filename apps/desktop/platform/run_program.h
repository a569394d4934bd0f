// Running another program with an argument vector (never a shell) and reading what it prints.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace quibra {

struct ProgramResult {
  int exit_code = -1;  // -1 when it ended by a signal
  std::string out;     // what it wrote on standard output
};

// Runs `argv[0]` (looked up on PATH) with the arguments, standard input from /dev/null, and waits for it.
// The error is the operating system's text when it cannot be started. Blocks the calling thread.
std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv);

}  // namespace quibra
