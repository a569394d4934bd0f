// Opening a file with the program the desktop chooses for it, and showing a file in its folder: `xdg-open`
// started with an argument vector (never a shell).
//
// Thread-safety: any thread; RecordingOpener's members are guarded by its own lock.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace quibra {

// What the opener is asked to do with a path.
enum class OpenKind {
  Open,    // open the file with its program
  Reveal,  // show the folder that holds the file
};

// The argument vector that does it: {"xdg-open", path} to open; {"xdg-open", the path's folder} to reveal (the
// desktop has no portable way to select one file in its folder).
std::vector<std::string> opener_argv(OpenKind kind, const std::filesystem::path& path);

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the opener for the path and does not wait for it. The error is one Chinese sentence.
  virtual std::expected<void, std::string> open(OpenKind kind, const std::filesystem::path& path) = 0;
};

// Starts `opener_argv` as a program of its own.
class XdgOpener final : public Opener {
 public:
  std::expected<void, std::string> open(OpenKind kind, const std::filesystem::path& path) override;
};

// The test double: records each argument vector instead of starting it, and succeeds.
class RecordingOpener final : public Opener {
 public:
  std::expected<void, std::string> open(OpenKind kind, const std::filesystem::path& path) override;
  std::vector<std::vector<std::string>> started() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> started_;  // guarded by mutex_
};

}  // namespace quibra
