// The zip wrapper: entries written in order with their compression and time, file entries read only while the
// archive is finished (and their read failures reported with the caller's text), and the reader's limits.
#include "export/zip_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>
#include <zip.h>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

ZipReader open_reader(const fs::path& path) {
  auto reader = ZipReader::open(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(reader) << reader.error();
  return std::move(*reader);
}

TEST(ZipArchive, WritesEntriesInOrderAndReportsEachAsItIsWritten) {
  testing::TempFolder folder;
  fs::path big = folder.path / "big.bin";
  std::string big_bytes(100'000, '\0');
  for (std::size_t i = 0; i < big_bytes.size(); ++i) big_bytes[i] = static_cast<char>(i * 7919 % 251);
  ASSERT_TRUE(write_file_atomic(big, big_bytes));
  fs::path archive = folder.path / "out.zip";
  auto writer = ZipWriter::create(archive);
  ASSERT_TRUE(writer);
  DosTime time = dos_time_of(2024, 5, 1, 9, 30, 59);
  EXPECT_EQ(time.time, 9 << 11 | 30 << 5 | 29);  // 59 s is written as 58
  EXPECT_EQ(time.date, (2024 - 1980) << 9 | 5 << 5 | 1);
  ASSERT_TRUE(writer->add_bytes("文本.md", std::string(10'000, 'a'), ZipCompression::Deflate, time));
  ASSERT_TRUE(writer->add_file("附件/files/big.bin", big, ZipCompression::Store, time, [](auto e) { return std::string(e); }));
  std::vector<std::size_t> written;
  int chunks = 0;
  ASSERT_TRUE(writer->finish([&](std::size_t i) { written.push_back(i); }, [&] { ++chunks; }));
  EXPECT_EQ(written, (std::vector<std::size_t>{0, 1}));
  EXPECT_GE(chunks, 100'000 / 8192);

  auto reader = open_reader(archive);
  ASSERT_EQ(reader.entry_count(), 2u);
  auto text = reader.entry(0);
  EXPECT_EQ(text->name, "文本.md");
  EXPECT_LT(text->compressed_size, text->size);
  auto file = reader.entry(1);
  EXPECT_EQ(file->compressed_size, file->size);  // stored
  EXPECT_FALSE(file->symlink);
  EXPECT_EQ(reader.read(1, 1 << 20).value_or(""), big_bytes);
  EXPECT_EQ(reader.read(0, 10).value_or(""), "aaaaaaaaaa");
  int out = ::open((folder.path / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_FALSE(reader.copy_to(1, out, 99'999));  // more than the limit
  ::close(out);
  EXPECT_EQ(reader.find("附件/files/big.bin"), std::optional<std::uint64_t>(1));
  EXPECT_EQ(reader.find("none"), std::nullopt);

  // The CRC-32 the directory gives is the one the file's sum finds; a link or a folder has no sum.
  ASSERT_TRUE(file->crc);
  auto sum = file_sum(big);
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ(sum->size, big_bytes.size());
  EXPECT_EQ(sum->crc, *file->crc);
  EXPECT_EQ(crc32_update(0, "123456789"), 0xCBF43926u);  // the zip format's check value
  EXPECT_EQ(crc32_update(crc32_update(0, "1234"), "56789"), 0xCBF43926u);
  fs::create_symlink(big, folder.path / "link");
  for (const fs::path& other : {folder.path / "link", folder.path})
    EXPECT_EQ(file_sum(other), std::unexpected(std::string(kNotARegularFile))) << other;
}

TEST(ZipArchive, AFileThatCannotBeReadFailsTheArchiveWithTheCallersText) {
  testing::TempFolder folder;
  auto writer = ZipWriter::create(folder.path / "out.zip");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add_bytes("a.txt", "a", ZipCompression::Deflate, DosTime{}));
  ASSERT_TRUE(writer->add_file("gone.bin", folder.path / "gone.bin", ZipCompression::Store, DosTime{},
                               [](std::string_view e) { return "复制 gone.bin 没成功：" + std::string(e); }));
  auto finished = writer->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "复制 gone.bin 没成功：" + std::string(std::strerror(ENOENT)));
  EXPECT_FALSE(fs::exists(folder.path / "out.zip"));
}

}  // namespace
}  // namespace quibra
