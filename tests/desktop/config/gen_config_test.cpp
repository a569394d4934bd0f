// The configuration generator (tools/gen-config.mjs), run with node on edited copies of apps/desktop/config: a
// valid configuration generates the tables, and each kind of mistake fails with a message naming it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// This file lives at tests/desktop/config/ in the source tree.
const fs::path kSourceRoot = fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Makes a path one literal word for the shell. A single quote inside it closes the string, adds an
// escaped quote and opens the string again, so it's becomes 'it'\''s'.
std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The exit code is -1 when no pipe could be opened or the process did not end by exiting, which
// differs from both the 0 and the 1 that the tests expect.
struct NodeRun {
  int exit_code;
  std::string output;  // standard output and standard error together
};

// Gives each test its own temporary copy of the configuration, so edits never touch the source
// tree. The script itself runs from the source tree.
class GenConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = kSourceRoot / "tools" / "gen-config.mjs";
    // The root comes from the path known when this was compiled, which may not exist where the
    // test runs. Skipping leaves SetUp at once, and the test body is then not run.
    if (!fs::exists(script_) || !fs::exists(kSourceRoot / "apps/desktop/config/identity.json"))
      GTEST_SKIP() << "source tree not found from " << kSourceRoot;
    out_ = dir_.path / "out" / "config_tables.cpp";
    fresh_copy();
  }

  // The configuration as it is in the source tree, and no tables written yet.
  void fresh_copy() {
    // Both folders must go first. A recursive copy without an overwrite option fails on files that
    // already exist, and tables left by an earlier run would look as if a bad configuration had
    // produced them.
    fs::remove_all(dir_.path / "config");
    fs::remove_all(dir_.path / "out");
    fs::copy(kSourceRoot / "apps/desktop/config", dir_.path / "config", fs::copy_options::recursive);
  }

  NodeRun generate() {
    // popen hands over standard output only, so standard error is merged into it to catch the
    // messages as well.
    const std::string command =
        "node " + quoted(script_) + " " + quoted(dir_.path / "config") + " " + quoted(out_) + " 2>&1";
    NodeRun run{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), n);
    // Called after the output has been read to its end, so the script is not cut off while still
    // writing. The status holds an exit code only if the process exited normally.
    const int status = ::pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // Replaces the first `from` in the config file `rel` by `to`; fails the test when `from` is not there.
  void edit(const std::string& rel, const std::string& from, const std::string& to) {
    const fs::path file = dir_.path / "config" / rel;
    std::string text = read_text(file);
    const auto at = text.find(from);
    // A failed assertion leaves only this method, and the calling test goes on. The unedited
    // configuration then generates normally, so the case also fails on its exit code.
    ASSERT_NE(at, std::string::npos) << rel << " has no " << from;
    write_text(file, text.replace(at, from.size(), to));
  }

  TempFolder dir_{"quibra-gen-config"};
  fs::path script_, out_;
};

TEST_F(GenConfig, ValidConfigurationGeneratesTheTables) {
  const NodeRun run = generate();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string cpp = read_text(out_);
  EXPECT_NE(cpp.find("#include \"config/config_data.h\""), std::string::npos);
  EXPECT_NE(cpp.find("\"default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline';"), std::string::npos);
  EXPECT_NE(cpp.find("\"趣布：免费开源的桌面效率工具（提醒、笔记、启动器）\""), std::string::npos);
  EXPECT_NE(cpp.find("{\"window.show\", "), std::string::npos);
  // No window is granted this command, so no grant row may begin with its name.
  EXPECT_EQ(cpp.find("{\"held_reminders\", "), std::string::npos);
}

TEST_F(GenConfig, MistakesFailWithAMessageNamingThem) {
  // `from` is matched literally, including quotes and line breaks, and an empty `to` deletes it.
  // `message` needs to be only a part of the output.
  struct Case {
    std::string file, from, to, message;
  };
  // Two counts back each other up. Removing allow-wrap-done leaves "wrap" with 6 commands instead
  // of 7. Swapping it for allow-get-note, which note.json lists too, keeps 7 there but lowers the
  // total from 164 to 163.
  const Case cases[] = {
      {"capabilities/wrap.json", "\"allow-wrap-done\"", "\"allow-wrap-finish\"",
       "capabilities/wrap.json: \"allow-wrap-finish\" names an unknown command"},
      {"capabilities/main.json", "\"shell:allow-window-show\"", "\"shell:allow-window-fly\"",
       "capabilities/main.json: \"shell:allow-window-fly\" names an unknown command"},
      {"capabilities/wrap.json", "[\"wrap\"]", "[\"wraps\"]",
       "capabilities/wrap.json: unknown window pattern \"wraps\""},
      {"capabilities/note.json", "\"allow-get-note\"", "\"deny-get-note\"",
       "capabilities/note.json: \"deny-get-note\": deny- permissions are not used"},
      {"capabilities/note.json", "\"shell:allow-event-listen\"", "\"shell:deny-event-listen\"",
       "capabilities/note.json: \"shell:deny-event-listen\": deny- permissions are not used"},
      {"capabilities/wrap.json", "\"allow-wrap-done\",\n", "",
       "window \"wrap\" holds 6 own commands, expected 7"},
      // Same count for wrap, but wrap_done is then held by no window.
      {"capabilities/wrap.json", "\"allow-wrap-done\"", "\"allow-get-note\"",
       "the windows hold 163 own commands in all, expected 164"},
      {"capabilities/qnote.json", "\"allow-save-note\"", "\"allow-save-note\", \"allow-save-note\"",
       "capabilities/qnote.json: permission \"allow-save-note\" is listed twice"},
      {"capabilities/morning.json", "\"local\": true", "\"local\": false",
       "capabilities/morning.json: \"local\" must be true"},
      {"capabilities/morning.json", "\"permissions\"", "\"permission\"",
       "capabilities/morning.json: unknown key \"permission\""},
      {"identity.json", "{", "{,", "identity.json: cannot read as JSON"},
      {"security.json", "\"keepUnmodified\": [\"style-src\"]", "\"keepUnmodified\": [\"style-source\"]",
       "security.json: \"keepUnmodified\" names \"style-source\", which a policy lacks"},
      {"security.json", "\"script-src 'self'\",", "", "security.json: \"policy\" has no script-src directive"},
      {"shell-commands.json", "\"set_zoom\"", "\"set_zoom\", \"set_zoom\"",
       "shell command \"webview.set_zoom\" is listed twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.from + " → " + c.to);
    // Undoes the edit of the previous case, so each run sees a single mistake.
    fresh_copy();
    edit(c.file, c.from, c.to);
    const NodeRun run = generate();
    // Exactly 1 is required, because a shell that cannot find node also returns a nonzero code,
    // 127.
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(out_)) << "no tables may be written from a bad configuration";
  }
}

}  // namespace
}  // namespace quibra
