#include "diag/daily_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diag/log_folder_for_tests.h"
#include "platform/now.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::string kHeader = "（前面的太长，截掉了）\n";

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

SystemTime local(const std::string& text) {
  const auto at = parse_local(text);
  EXPECT_TRUE(at.has_value()) << text;
  return at.value_or(SystemTime{});
}

// Sets one environment variable, or removes it with nullopt.
void set_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Each test writes into the shared log folder under its own dates (2031), and leaves the clock and the
// user-name variables as it found them.
class DailyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::test_log_folder();
    saved_username_ = get_env("USERNAME");
    saved_user_ = get_env("USER");
  }

  void TearDown() override {
    set_now(std::nullopt);
    set_env("USERNAME", saved_username_);
    set_env("USER", saved_user_);
    for (const fs::path& file : used_) fs::remove(file);
  }

  // The log file of a date, removed now and after the test.
  fs::path day_file(const std::string& date) {
    fs::path file = folder_ / (date + ".log");
    fs::remove(file);
    used_.push_back(file);
    return file;
  }

  fs::path folder_;
  std::vector<fs::path> used_;
  std::optional<std::string> saved_username_;
  std::optional<std::string> saved_user_;
};

TEST(DailyLogBeforeStart, WritesNothingUntilSetAndKeepsTheFirstFolder) {
  // A fresh process, where nothing has set the log folder yet.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const fs::path base = fs::temp_directory_path() / ("quibra-log-start-" + std::to_string(::getpid()));
        const fs::path first = base / "first";
        const fs::path second = base / "second";
        fs::create_directories(first);
        fs::create_directories(second);
        int failures = 0;
        if (log_folder()) failures |= 1;
        diag_log("启动", "太早了");
        set_log_folder(first);
        set_log_folder(second);
        if (log_folder() != first) failures |= 2;
        if (!fs::is_empty(first)) failures |= 4;  // the early line was dropped, not kept for later
        diag_log("启动", "到了");
        if (std::distance(fs::directory_iterator(first), fs::directory_iterator()) != 1) failures |= 8;
        if (!fs::is_empty(second)) failures |= 16;
        fs::remove_all(base);
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(DailyLogTest, WritesOneLineWithTimeCategoryAndFlattenedMessage) {
  const fs::path file = day_file("2031-03-07");
  set_now(local("2031-03-07 08:05:09"));
  diag_log("设置", "第一行\n第二行\r尾巴\n");
  diag_log("启动", "退出了");
  EXPECT_EQ(read_text(file),
            "08:05:09 [设置] 第一行 第二行\r尾巴 \n"
            "08:05:09 [启动] 退出了\n");
}

TEST_F(DailyLogTest, LinesAtMidnightGoToTheFileOfTheDateTheyShow) {
  const fs::path before = day_file("2031-05-05");
  const fs::path after = day_file("2031-05-06");
  set_now(local("2031-05-05 23:59:59"));
  diag_log("测试", "前");
  set_now(local("2031-05-06 00:00:00"));
  diag_log("测试", "后");
  EXPECT_EQ(read_text(before), "23:59:59 [测试] 前\n");
  EXPECT_EQ(read_text(after), "00:00:00 [测试] 后\n");
}

TEST_F(DailyLogTest, RedactsTheMessageButNotTheCategory) {
  const fs::path file = day_file("2031-03-08");
  set_env("USERNAME", "bob");
  set_now(local("2031-03-08 10:00:00"));
  diag_log("C:\\Users\\bob", "打不开 C:\\Users\\bob\\a.db\n和 /home/bob/b");
  EXPECT_EQ(read_text(file), "10:00:00 [C:\\Users\\bob] 打不开 C:\\Users\\<用户>\\a.db 和 /home/<用户>/b\n");
}

struct RedactCase {
  std::optional<std::string> username;
  std::optional<std::string> user;
  std::string text;
  std::string expected;
};

TEST_F(DailyLogTest, RedactsTheUserNameAfterUsersAndHomeFolders) {
  const std::string bob = "bob";
  const std::vector<RedactCase> cases = {
      {bob, {}, "C:\\Users\\bob\\Desktop", "C:\\Users\\<用户>\\Desktop"},
      {bob, {}, "/Users/bob/x", "/Users/<用户>/x"},
      {bob, {}, "/home/bob/x", "/home/<用户>/x"},
      {bob, {}, "C:\\Users\\Bob\\x", "C:\\Users\\Bob\\x"},
      {bob, {}, "C:\\Users\\bobby", "C:\\Users\\<用户>by"},
      {bob, {}, "C:/Users\\bob", "C:/Users\\bob"},
      {bob, {}, "C:\\Users/bob", "C:\\Users/bob"},
      {bob, {}, "/Home/bob and home/bob and /home/alice/bob", "/Home/bob and home/bob and /home/alice/bob"},
      {bob, {}, "/home/bob:/Users/bob;\\Users\\bob", "/home/<用户>:/Users/<用户>;\\Users\\<用户>"},
      {bob, {}, "", ""},
      {"b", {}, "C:\\Users\\b\\x /home/b/x", "C:\\Users\\b\\x /home/b/x"},
      {"王", {}, "C:\\Users\\王\\x /home/王", "C:\\Users\\<用户>\\x /home/<用户>"},
      {"\xff\xfe", {}, "/home/\xff\xfe/x", "/home/\xff\xfe/x"},
      {{}, "carol", "/home/carol/x", "/home/<用户>/x"},
      {"b", "carol", "/home/carol/x", "/home/carol/x"},
      {{}, {}, "/home/bob/x", "/home/bob/x"},
  };
  for (const RedactCase& c : cases) {
    set_env("USERNAME", c.username);
    set_env("USER", c.user);
    EXPECT_EQ(redact_user_name(c.text), c.expected)
        << "USERNAME=" << c.username.value_or("(unset)") << " USER=" << c.user.value_or("(unset)") << " text "
        << c.text;
  }
}

struct SizeCase {
  const char* what;
  std::string content;         // the file before the call
  std::string expected_start;  // the file after the call, before the new line
};

TEST_F(DailyLogTest, CutsAFileOnlyWhenItIsLongerThanOneMebibyte) {
  constexpr std::size_t kLimit = 1'048'576;

  // Lines of mixed one- and three-byte characters, padded to the exact size by a last line without break.
  auto lines_of_size = [](std::size_t size) {
    std::string text;
    for (int i = 0;; ++i) {
      const std::string line = "第" + std::to_string(i) + "行 some text\n";
      if (text.size() + line.size() > size) break;
      text += line;
    }
    text.append(size - text.size(), 'z');
    return text;
  };

  std::string exact = lines_of_size(kLimit);
  std::string over = lines_of_size(kLimit + 1);
  const std::size_t cut_at = over.find('\n', over.size() / 2);
  ASSERT_NE(cut_at, std::string::npos);

  // A line break exactly at the middle (524,288) and one just before it: the text after the middle one is kept.
  std::string break_at_middle(kLimit + 1, 'a');
  break_at_middle[kLimit / 2 - 1] = '\n';
  break_at_middle[kLimit / 2] = '\n';
  break_at_middle[kLimit / 2 + 1] = 'K';

  // The second half holds no line break.
  std::string no_break_late(kLimit + 1, 'y');
  no_break_late[100] = '\n';

  std::string invalid = over;
  invalid[kLimit / 4] = '\xff';

  const std::vector<SizeCase> cases = {
      {"exactly the limit", exact, exact},
      {"one byte over", over, kHeader + over.substr(cut_at + 1)},
      {"break at the middle", break_at_middle, kHeader + break_at_middle.substr(kLimit / 2 + 1)},
      {"no break in the second half", no_break_late, kHeader},
      {"not UTF-8", invalid, ""},
  };

  const fs::path file = day_file("2031-04-01");
  for (const SizeCase& c : cases) {
    write_text(file, c.content);
    set_now(local("2031-04-01 12:00:00"));
    diag_log("测试", "新的一行");
    EXPECT_EQ(read_text(file), c.expected_start + "12:00:00 [测试] 新的一行\n") << c.what;
  }
}

struct HalveCase {
  std::string content;
  std::optional<std::string> expected;  // nullopt: the file is deleted
};

TEST_F(DailyLogTest, HalvingKeepsTheTextAfterTheFirstBreakFromTheMiddle) {
  const std::vector<HalveCase> cases = {
      {"ab\ncd\nef", kHeader + "ef"},            // middle 4 is 'd'; the break after it
      {"abcd\nefgh", kHeader + "efgh"},          // middle 4 is the break itself
      {"ab\ncdefgh", kHeader},                   // the only break lies before the middle
      {"a一\n二三\n四", kHeader + "四"},          // middle 7 inside 二 moves on to 三
      {"", kHeader},
      {"abc\n", kHeader},
      {"ab\xC0\x80\ncd", std::nullopt},          // overlong form
      {"ab\xED\xA0\x80\ncd", std::nullopt},      // surrogate
      {"abcd\ncd\xE4\xB8", std::nullopt},        // cut off inside a character
      {"ab\xF4\x90\x80\x80\ncd", std::nullopt},  // past U+10FFFF
  };
  const fs::path file = day_file("2031-04-02");
  for (const HalveCase& c : cases) {
    write_text(file, c.content);
    halve_log_file(file);
    if (c.expected) {
      EXPECT_EQ(read_text(file), *c.expected) << c.content;
    } else {
      EXPECT_FALSE(fs::exists(file)) << c.content;
    }
  }
}

TEST_F(DailyLogTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 6;
  constexpr int kLines = 1000;
  const fs::path file = day_file("2031-06-06");
  set_now(local("2031-06-06 10:00:00"));

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string padding(60, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        diag_log("并发", "线程" + std::to_string(t) + " 第" + std::to_string(i) + "条 " + padding);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::regex line_form(R"(\d\d:\d\d:\d\d \[并发\] 线程(\d) 第(\d+)条 ([a-f]+))");
  std::istringstream lines(read_text(file));
  std::set<std::pair<int, int>> seen;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, line_form)) << "line " << count << ": " << line;
    const int t = std::stoi(match[1]);
    ASSERT_EQ(match[3].str(), std::string(60, static_cast<char>('a' + t))) << line;
    seen.emplace(t, std::stoi(match[2]));
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(DailyLogTest, CutsAmongManyThreadsKeepEveryLineWhole) {
  constexpr int kThreads = 6;
  constexpr int kLines = 1000;
  const fs::path file = day_file("2031-06-07");
  // Nearly full, so the threads' lines push the file past the limit and cuts run among the appends.
  std::string old;
  for (int i = 0; old.size() < 1'040'000; ++i) old += "11:00:00 [旧] 旧的第" + std::to_string(i) + "行\n";
  write_text(file, old);
  set_now(local("2031-06-07 10:00:00"));

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string padding(60, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        diag_log("并发", "线程" + std::to_string(t) + " 第" + std::to_string(i) + "条 " + padding);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::regex new_form(R"(\d\d:\d\d:\d\d \[并发\] 线程(\d) 第(\d+)条 ([a-f]+))");
  const std::regex old_form(R"(11:00:00 \[旧\] 旧的第\d+行)");
  const std::string content = read_text(file);
  ASSERT_TRUE(content.starts_with(kHeader));
  ASSERT_TRUE(content.ends_with("\n"));
  // Cuts keep the end of the file and lines are only added at the end, so what is left of each thread is
  // the end of its own lines without a gap: k, k+1, …, 999.
  std::istringstream lines(content.substr(kHeader.size()));
  std::vector<int> last_of_thread(kThreads, -1);
  bool new_seen = false;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, new_form)) {
      const int t = std::stoi(match[1]);
      const int i = std::stoi(match[2]);
      ASSERT_EQ(match[3].str(), std::string(60, static_cast<char>('a' + t))) << line;
      if (last_of_thread[t] >= 0) {
        ASSERT_EQ(i, last_of_thread[t] + 1) << "lost, repeated or out of order: " << line;
      }
      last_of_thread[t] = i;
      new_seen = true;
    } else {
      ASSERT_TRUE(std::regex_match(line, old_form)) << "broken line: " << line;
      ASSERT_FALSE(new_seen) << "old line after new ones: " << line;
    }
  }
  EXPECT_TRUE(new_seen);
  for (int t = 0; t < kThreads; ++t) {
    if (last_of_thread[t] >= 0) {
      EXPECT_EQ(last_of_thread[t], kLines - 1) << "thread " << t;
    }
  }
}

TEST(DeleteOldLogs, DeletesDatedLogsSevenOrMoreDaysOld) {
  TempFolder temp("quibra-old-logs");
  const fs::path folder = temp.path / "logs";

  const std::vector<std::pair<std::string, bool>> files = {  // name, deleted
      {"2026-01-01.log", true},   // 7 days before 8 January
      {"2025-12-25.log", true},
      {"2026-01-02.log", false},  // 6 days
      {"2026-01-07.log", false},
      {"2026-01-08.log", false},
      {"2026-02-01.log", false},  // later than today
      {"notes.log", false},
      {"2026-01-01.txt", false},
      {".log", false},
      {"2026-01-01.log.old", false},
      {"x2026-01-01.log", false},
      {"2026-02-30.log", false},  // no such day
  };
  for (const auto& [name, deleted] : files) write_text(folder / name, "x\n");
  // An old name on a folder that cannot be removed: left as it is, and the others are still handled.
  fs::create_directories(folder / "2025-01-01.log" / "inside");

  delete_old_logs(folder, local("2026-01-08 12:00:00"));

  for (const auto& [name, deleted] : files) EXPECT_EQ(fs::exists(folder / name), !deleted) << name;
  EXPECT_TRUE(fs::exists(folder / "2025-01-01.log" / "inside"));

  fs::remove_all(folder);
  delete_old_logs(folder, local("2026-01-08 12:00:00"));  // a missing folder: no failure
}

// The files are named by the local date, so their age counts from the local date too: east of UTC the morning
// is still yesterday in UTC, west of UTC the evening is already tomorrow.
TEST(DeleteOldLogs, TheAgeCountsFromTheLocalDateInEveryTimeZone) {
  TempFolder temp("quibra-old-logs-tz");
  const fs::path folder = temp.path / "logs";
  const std::optional<std::string> saved_tz = get_env("TZ");
  struct Case {
    const char* tz;
    const char* now;        // local time
    bool first_deleted;     // "2026-01-01.log"
    bool second_deleted;    // "2026-01-02.log"
  };
  const Case cases[] = {
      {"Asia/Shanghai", "2026-01-08 07:59:59", true, false},        // UTC: 7 January
      {"Asia/Shanghai", "2026-01-07 23:59:59", false, false},
      {"America/Los_Angeles", "2026-01-08 20:00:00", true, false},  // UTC: 9 January
      {"America/Los_Angeles", "2026-01-07 20:00:00", false, false}, // UTC: 8 January
      {"America/Los_Angeles", "2026-01-09 00:00:00", true, true},
  };
  for (const Case& c : cases) {
    set_env("TZ", std::string(c.tz));
    ::tzset();
    fs::remove_all(folder);
    fs::create_directories(folder);
    write_text(folder / "2026-01-01.log", "x\n");
    write_text(folder / "2026-01-02.log", "x\n");
    delete_old_logs(folder, local(c.now));
    EXPECT_EQ(fs::exists(folder / "2026-01-01.log"), !c.first_deleted) << c.tz << " " << c.now;
    EXPECT_EQ(fs::exists(folder / "2026-01-02.log"), !c.second_deleted) << c.tz << " " << c.now;
  }
  set_env("TZ", saved_tz);
  ::tzset();
}

}  // namespace
}  // namespace quibra
