// The generated application context: the embedded pages, decompressed once at start on a thread of their own.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quibra {

class AssetTable;

// Makes the context; it may throw.
using ContextBuilder = std::function<std::unique_ptr<AssetTable>()>;

// Runs `build` on a thread with an 8 MiB stack and waits for it. The error is one sentence when the builder
// threw or made no table, or when the table names broken entries (`AssetTable::failure`); the caller then ends
// the process with exit code 101. When the thread cannot be started the process ends at once (abort). Called
// from the main thread at start.
std::expected<std::unique_ptr<AssetTable>, std::string> build_context(const ContextBuilder& build);

// The program's own context: the embedded page folder.
std::expected<std::unique_ptr<AssetTable>, std::string> build_context();

}  // namespace quibra
