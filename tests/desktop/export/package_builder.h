// Export packages made by hand for the restore tests: any entries (deflated or stored, links, hostile names), a
// manifest, and a database file built from SQL.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "db/schema.h"
#include "db/sqlite.h"
#include "platform/files.h"

namespace quibra::testing {

// The error of a result, or "" for a success.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

struct TestEntry {
  std::string name;
  std::string bytes;
  bool deflate = true;
  bool symlink = false;
};

// Writes a zip with the entries in order; a failure fails the test.
inline void write_zip(const std::filesystem::path& path, const std::vector<TestEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const auto& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
    zip_set_file_compression(archive, index, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    if (entry.symlink)
      zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

inline std::string manifest_json(nlohmann::ordered_json changes = nlohmann::ordered_json::object()) {
  nlohmann::ordered_json m = {{"app", "quibra"}, {"format", 1},   {"version", "1.0.15"}, {"exported_at", "2024-05-01 09:00"},
                              {"reminders", 0},  {"notes", 0},    {"attachments", 0}};
  for (auto& [key, value] : changes.items()) {
    if (value.is_null()) m.erase(key);
    else m[key] = value;
  }
  return m.dump(2);
}

// The bytes of a database with the program's schema and then `sql`.
inline std::string database_bytes(const std::filesystem::path& scratch, const std::string& sql = "") {
  std::filesystem::remove(scratch);
  {
    auto db = Database::open(scratch);
    EXPECT_TRUE(db) << db.error();
    EXPECT_TRUE(db->exec(kSchemaBatch));
    EXPECT_TRUE(upgrade_schema(*db));
    EXPECT_TRUE(db->exec("PRAGMA journal_mode=DELETE"));
    if (!sql.empty()) {
      auto done = db->exec(sql);
      EXPECT_TRUE(done) << done.error();
    }
  }
  return read_file(scratch).value_or("");
}

}  // namespace quibra::testing
