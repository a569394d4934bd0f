/*
 * Builds an xdg-open argument vector and either starts it with its output discarded or records it
 * under a lock. Success from the starting version means only that the program was launched, not
 * that anything opened.
 */
#include "platform/opener.h"

#include "platform/run_program.h"

namespace quibra {

std::vector<std::string> opener_argv(OpenKind kind, const std::filesystem::path& path) {
  // Revealing "/home/a/b.pdf" therefore opens "/home/a".
  const std::filesystem::path& target = kind == OpenKind::Open ? path : path.parent_path();
  return {"xdg-open", target.string()};
}

std::expected<void, std::string> XdgOpener::open(OpenKind kind, const std::filesystem::path& path) {
  ChildStreams streams;
  streams.output = kNullStream;
  streams.error = kNullStream;
  auto started = start_program(opener_argv(kind, path), streams);
  if (!started) return std::unexpected("打不开：" + started.error());
  reap_when_done(*started);
  return {};
}

std::expected<void, std::string> RecordingOpener::open(OpenKind kind, const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  started_.push_back(opener_argv(kind, path));
  return {};
}

std::vector<std::vector<std::string>> RecordingOpener::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

}  // namespace quibra
