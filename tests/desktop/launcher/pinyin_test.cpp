#include "launcher/pinyin.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

using Keys = std::vector<std::vector<std::string>>;

TEST(PinyinKeys, SplitsWordsAndGivesEachChineseCharacterAllItsReadings) {
  const struct {
    const char* name;
    Keys keys;
  } cases[] = {
      {"", {}},
      {"ABC", {{"abc"}}},
      {"WeChat", {{"we"}, {"chat"}}},
      {"QQMusic", {{"qqmusic"}}},
      {"iTunes", {{"i"}, {"tunes"}}},
      {"7-Zip", {{"7"}, {"zip"}}},
      {"Win10", {{"win10"}}},
      {"（）—，。", {}},
      {"微信", {{"wei"}, {"xin", "shen"}}},
      {"QQ音乐", {{"qq"}, {"yin"}, {"le", "yue"}}},
      // The principal reading first, then every other reading of the character.
      {"长会", {{"zhang", "chang"}, {"hui", "kuai"}}},
      {"绿Go", {{"lv", "lu"}, {"go"}}},
      {"Ａ微", {{"wei"}}},  // a full-width letter is no ASCII word and has no reading: it only separates
  };
  for (const auto& c : cases) EXPECT_EQ(pinyin_keys(c.name), c.keys) << c.name;
}

TEST(PinyinKeys, EveryReadingOfTheCharactersWithSeveral) {
  // 乐 le/yue, 长 zhang/chang, 会 hui/kuai: each in any order a table may give, but all of them.
  const struct {
    char32_t c;
    std::vector<std::string> readings;
  } cases[] = {{U'乐', {"le", "yue"}}, {U'长', {"zhang", "chang"}}, {U'会', {"hui", "kuai"}}, {U'行', {"xing", "hang"}}};
  for (const auto& c : cases) {
    auto got = pinyin_readings(c.c);
    for (const auto& r : c.readings) EXPECT_NE(std::find(got.begin(), got.end(), r), got.end()) << r;
  }
  EXPECT_TRUE(pinyin_readings(U'a').empty());
}

}  // namespace
}  // namespace quibra
