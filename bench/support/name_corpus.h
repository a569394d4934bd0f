// The generated home folders of the file-search benchmarks: empty files named "<word>-<f>-<i>.<ext>" in numbered
// folders, the word cycling through twenty (ten Chinese, ten English), the extension through seven.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace quibra::bench {

inline constexpr const char* kCorpusWords[] = {"合同", "报告", "发票", "照片", "会议", "计划", "预算", "简历", "笔记",
                                               "截图", "invoice", "report", "draft", "photo", "budget", "notes",
                                               "slides", "scan", "memo", "backup"};
inline constexpr const char* kCorpusExts[] = {"pdf", "docx", "txt", "jpg", "png", "xlsx", "md"};

// The name of file i of folder f when every folder holds `per_folder` files.
inline std::string corpus_name(int f, int i, int per_folder) {
  const int n = f * per_folder + i;
  return fmt::format("{}-{}-{}.{}", kCorpusWords[n % 20], f, i, kCorpusExts[n % 7]);
}

// `folders` folders "项目<f>" (numbered with `digits` digits) under `home`, each with `per_folder` empty files.
inline void make_corpus(const std::filesystem::path& home, int folders, int per_folder, int digits) {
  for (int f = 0; f < folders; ++f) {
    const std::filesystem::path dir = home / fmt::format("项目{:0{}}", f, digits);
    std::filesystem::create_directories(dir);
    for (int i = 0; i < per_folder; ++i) {
      const int fd = ::open((dir / corpus_name(f, i, per_folder)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
  }
}

}  // namespace quibra::bench
