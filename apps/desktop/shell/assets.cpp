/*
 * Unpacks the embedded page files once and then answers requests from memory. The constructor
 * sorts the entries, drops repeated paths, decodes the rest on a few threads, checks the sizes and
 * finally builds the served list, whose bodies are views into the decoded strings. Broken entries
 * are collected into one failure sentence while the good ones are still served. After that,
 * `route` reduces a request path to candidates and `find` looks each one up by binary search.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <numeric>
#include <thread>

#include "text/percent.h"

namespace quibra {
namespace {

constexpr std::string_view kIndex = "/index.html";
constexpr std::string_view kHtmlType = "text/html";

// Lets `unique_ptr` free the decoder on every return path of the decoding function.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// At most this many threads decode the table at start: a few large files (the font, the editor, the main page)
// take most of the time, and the program's first window waits for the table.
constexpr unsigned kMaxDecoders = 4;

// Limits the memory reserved in advance to 64 MiB, not the output, which can still grow past it.
constexpr std::size_t kMaxHintedSize = std::size_t{64} << 20;

// Decodes every asset of `assets`, shared out among a few threads; result i belongs to assets[i].
std::vector<std::expected<std::string, std::string>> decode_all(const std::vector<const EmbeddedAsset*>& assets) {
  // The slots exist before any thread starts, and each thread writes only the slots whose index it
  // drew, so the vector needs no lock.
  std::vector<std::expected<std::string, std::string>> bodies(assets.size(), std::unexpected(std::string()));
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic increment hands each index to exactly one thread, and a thread that finishes a
    // small file simply draws the next. Drawing an index past the end stops it.
    for (std::size_t i = next++; i < assets.size(); i = next++) {
      // An exception leaving a thread's function would end the program, so running out of memory
      // becomes the error of this one entry.
      try {
        bodies[i] = decompress_brotli(assets[i]->brotli, assets[i]->size);
      } catch (const std::bad_alloc&) {
        bodies[i] = std::unexpected(std::string("内存不够"));
      }
    }
  };
  // The number includes the calling thread: 8 cores and 2 assets give 2, so one extra thread
  // starts. `hardware_concurrency` may return 0; then none starts and the caller does all the
  // work.
  const unsigned helpers =
      static_cast<unsigned>(std::min<std::size_t>({kMaxDecoders, std::thread::hardware_concurrency(), assets.size()}));
  {
    // The inner block matters: the `jthread` destructors join at its end, so every slot is written
    // before `bodies` is returned.
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < helpers; ++t) threads.emplace_back(work);
    work();
  }
  return bodies;
}

}  // namespace

std::expected<std::string, std::string> decompress_brotli(std::span<const unsigned char> stream,
                                                          std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::unexpected("Brotli 解码器建不起来（内存不够）");
  std::string out;
  // A hint only: a recorded size is never trusted with more than the largest file the table may hold.
  out.reserve(std::min<std::size_t>(size_hint, kMaxHintedSize));
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  unsigned char chunk[64 * 1024];
  for (;;) {
    std::uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is examined, since the last call can also deliver bytes. What was
    // written is the chunk size minus the space left.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::unexpected("Brotli 数据在结尾之后还有多余的字节");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // The whole stream was offered from the first call on, so a request for more input means it
      // was cut short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return std::unexpected("Brotli 数据不完整");
      case BROTLI_DECODER_RESULT_ERROR:
        return std::unexpected(std::string("Brotli 数据有误：") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

AssetTable::AssetTable() : AssetTable(embedded_assets()) {}

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets) {
  std::vector<std::size_t> order(assets.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting indices puts equal paths side by side and gives the order that `find` relies on. Being
  // stable, it keeps the entry that came first in the input when a path is repeated.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return assets[a].path < assets[b].path; });

  std::vector<const EmbeddedAsset*> unique;
  std::vector<std::string> broken;
  for (const std::size_t i : order) {
    const EmbeddedAsset& asset = assets[i];
    if (!unique.empty() && unique.back()->path == asset.path) {
      broken.push_back(std::string(asset.path) + "（重复）");
      continue;
    }
    unique.push_back(&asset);
  }
  auto decoded = decode_all(unique);
  std::vector<const EmbeddedAsset*> kept;
  for (std::size_t i = 0; i < unique.size(); ++i) {
    const EmbeddedAsset& asset = *unique[i];
    auto& body = decoded[i];
    if (!body) {
      broken.push_back(std::string(asset.path) + "（" + body.error() + "）");
      continue;
    }
    // The recorded size was only a hint while decoding; here it must match exactly.
    if (body->size() != asset.size) {
      broken.push_back(std::string(asset.path) + "（大小不对）");
      continue;
    }
    // `kept` and `bodies_` grow together, so index i means the same asset in both when the views
    // are built below.
    kept.push_back(&asset);
    bodies_.push_back(std::move(*body));
  }
  // bodies_ is complete: its strings no longer move, so views into them stay valid.
  served_.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const EmbeddedAsset& asset = *kept[i];
    served_.push_back(ServedAsset{asset.path, asset.content_type, bodies_[i], asset.content_type.starts_with(kHtmlType)});
  }
  if (!broken.empty()) {
    failure_ = "内置的界面文件有损坏：";
    for (std::size_t i = 0; i < broken.size(); ++i) failure_ += (i ? "、" : "") + broken[i];
  }
}

const ServedAsset* AssetTable::find(std::string_view exact_path) const {
  // Gives the first entry not less than the path, which may be a different one or the end, hence
  // both checks below.
  const auto it = std::lower_bound(served_.begin(), served_.end(), exact_path,
                                   [](const ServedAsset& a, std::string_view path) { return a.path < path; });
  return it != served_.end() && it->path == exact_path ? &*it : nullptr;
}

ServedAsset AssetTable::route(std::string_view request_path) const {
  // Cut before decoding, so an escaped "%3F" remains part of the path instead of starting a query.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  // A "%" that starts no escape stays as it is: such a path then names no asset.
  std::string path = percent_decode_lenient(request_path);
  if (path.empty()) path = kIndex;
  if (!path.starts_with('/')) path.insert(0, 1, '/');

  // For "/notes/" the candidates are "/notes", "/notes.html", "/notes/index.html" and lastly the
  // main page.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string(kIndex)}) {
    if (const ServedAsset* asset = find(candidate)) return *asset;
  }
  return ServedAsset{};
}

}  // namespace quibra
