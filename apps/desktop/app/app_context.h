// The generated application context: the embedded pages, decompressed once at start on a thread of their own
// while the start-up goes on.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quibra {

class AssetTable;

// Makes the context; it may throw.
using ContextBuilder = std::function<std::unique_ptr<AssetTable>()>;

// A context being made: `build` runs on a thread with an 8 MiB stack from the moment this is made, while its
// owner goes on (at start, the display is set up meanwhile); `take` waits for it. The error is one sentence when
// the builder threw or made no table, or when the table names broken entries (`AssetTable::failure`); the caller
// then ends the process with exit code 101. When the thread cannot be started the process ends at once (abort).
// A build never taken is waited for when this goes.
// Thread-safety: one owner, which makes it, takes it (once) and ends it.
class ContextBuild {
 public:
  explicit ContextBuild(ContextBuilder build);
  ~ContextBuild();
  ContextBuild(const ContextBuild&) = delete;
  ContextBuild& operator=(const ContextBuild&) = delete;

  std::expected<std::unique_ptr<AssetTable>, std::string> take();

  struct Job;  // the thread's share, defined with it

 private:
  std::unique_ptr<Job> job_;  // read by the thread until it is joined
  bool joined_ = false;
};

// What makes the program's own context: the embedded page folder.
ContextBuilder own_context();

// Makes the context and waits for it (`ContextBuild` made and taken at once).
std::expected<std::unique_ptr<AssetTable>, std::string> build_context(const ContextBuilder& build);
std::expected<std::unique_ptr<AssetTable>, std::string> build_context();

}  // namespace quibra
