// The log folder for tests. The log folder is set once per process, so every test in the process shares one:
// the first that asks sets a fresh temporary folder (removed at exit); a folder set earlier in the process is used
// as it is. Tests keep apart by the dates of the files they write.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "diag/daily_log.h"

namespace quibra::testing {

inline std::filesystem::path test_log_folder() {
  namespace fs = std::filesystem;
  // Removes the folder this process made, at exit.
  struct Made {
    fs::path folder;
    ~Made() {
      std::error_code ignored;
      if (!folder.empty()) fs::remove_all(folder, ignored);
    }
  };
  static Made made;
  if (!log_folder()) {
    const fs::path fresh = fs::temp_directory_path() / ("quibra-test-logs-" + std::to_string(::getpid()));
    fs::create_directories(fresh);
    set_log_folder(fresh);
    std::error_code ignored;
    if (log_folder() == fresh) {
      made.folder = fresh;
    } else {
      fs::remove(fresh, ignored);
    }
  }
  const fs::path folder = *log_folder();
  fs::create_directories(folder);
  return folder;
}

}  // namespace quibra::testing
