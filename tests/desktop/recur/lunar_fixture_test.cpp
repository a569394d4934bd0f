// The lunar table of the back end against the shared file tests/fixtures/lunar_table.json, which the pages' table
// is checked against as well: both sides read the calendar from the same 201 numbers.
#include "recur/lunar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

json read_fixture() {
  const fs::path file = fs::path(__FILE__).parent_path() / "../../fixtures/lunar_table.json";
  std::ifstream in(file);
  EXPECT_TRUE(in) << file;
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
}

TEST(LunarFixture, TableEqualsTheSharedFileEntryForEntry) {
  const json doc = read_fixture();
  ASSERT_TRUE(doc.is_object()) << "the shared lunar table is not a JSON object";
  ASSERT_EQ(doc.at("first_year"), kFirstLunarYear);
  const json& entries = doc.at("entries");
  ASSERT_TRUE(entries.is_array());
  ASSERT_EQ(entries.size(), lunar_year_table.size());

  for (std::size_t i = 0; i < lunar_year_table.size(); ++i) {
    const json& entry = entries[i];
    ASSERT_TRUE(entry.is_number_unsigned()) << "entry " << i << " is " << entry.dump();
    EXPECT_EQ(entry.get<std::uint32_t>(), lunar_year_table[i])
        << fmt::format("lunar year {}: file 0x{:05x}, table 0x{:05x}", kFirstLunarYear + static_cast<int>(i),
                       entry.get<std::uint32_t>(), lunar_year_table[i]);
  }
}

}  // namespace
}  // namespace quibra
