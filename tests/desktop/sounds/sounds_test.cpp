// Custom ring sounds: the checks and the copy on disk, the command with a scripted picker, and the whole road
// through the running program: pick, store in the settings, play through the asset route.
#include "sounds/sounds.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/running_app.h"
#include "support/test_app.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::RunningApp;

// The user sees these texts, so they are compared word for word, this one also in the answer of
// the running program.
constexpr const char* kWrongKind = "只认得 mp3、wav、ogg、m4a 这几种声音文件";
constexpr const char* kTooLarge = "声音文件太大了（超过 5 MB），换一个短一点的";

// Creates missing parent folders, so a test can name a nested path at once, and replaces a file
// that is already there.
void write_bytes(const fs::path& file, std::uintmax_t size, char fill = 'a') {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << std::string(static_cast<std::size_t>(size), fill);
}

// Lists one level, files and folders alike. A folder that does not exist gives an empty list
// because of the error code, and sorting is needed because a directory is read in no fixed order.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

class Sounds : public ::testing::Test {
 protected:
  // "Now" stands still, so that a stored name is known to the millisecond however long the copy takes.
  void SetUp() override { hold_now(*parse_local("2024-03-05 07:08:09")); }
  // The held time is not part of the fixture object, so it has to be released here or it would
  // reach the tests that follow.
  void TearDown() override { set_now(std::nullopt); }
  testing::TempFolder tmp;
  fs::path data() const { return tmp.path / "data"; }
  // Picked files lie beside the data folder, so whatever appears in its sounds folder was not put
  // there by preparing a pick.
  fs::path picked(const std::string& name) const { return tmp.path / "picked" / name; }
};

TEST(SoundNames, ExtensionIsLowerCasedTextAfterTheLastDot) {
  // A dot at the start of a file name begins no extension, a dot in a folder name does not count,
  // and of several dots the last one decides.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/ring.MP3", "mp3"}, {"/a/ring.tar.Wav", "wav"}, {"/a/ring", ""},        {"/a/.ogg", ""},
      {"/a/ring.", ""},       {"/a/x.FlAc", "flac"},      {"/a.b/ring", ""},      {"/a/ring.m4a", "m4a"},
  };
  for (auto [path, ext] : cases) EXPECT_EQ(sound_extension(path), ext) << path;
  // These two bytes are not valid UTF-8; such an extension reads as empty, which the check below
  // refuses.
  EXPECT_EQ(sound_extension(fs::path(std::string("/a/ring.\xff\xfe"))), "");
  for (const char* ok : {"mp3", "wav", "ogg", "m4a"}) EXPECT_TRUE(is_sound_extension(ok)) << ok;
  // The check knows lower case only, so MP3 is refused here; a path has to go through
  // sound_extension first.
  for (const char* no : {"", "MP3", "flac", "mp4", "mp"}) EXPECT_FALSE(is_sound_extension(no)) << no;
}

TEST(SoundNames, StoredNameCarriesTheLocalTimeToTheMillisecond) {
  const SystemTime at = *parse_local("2024-03-05 07:08:09") + std::chrono::milliseconds(42);
  // Date, time and milliseconds are joined without separators: 20240305, 070809, then 42 padded to
  // 042. The fixed width keeps the names in order of time.
  EXPECT_EQ(stored_sound_name(at, "ogg"), "custom-20240305070809042.ogg");
  EXPECT_EQ(stored_sound_name(*parse_local("2024-12-31 23:59:59"), "mp3"), "custom-20241231235959000.mp3");
}

TEST_F(Sounds, CapitalExtensionIsAcceptedAndCopiedUnderANewLowerCaseName) {
  write_bytes(picked("My Ring.MP3"), 10, 'x');
  auto answer = store_picked_sound(data(), picked("My Ring.MP3"));
  ASSERT_TRUE(answer) << answer.error();
  // The answer is JSON text, a quoted string, so it has to be parsed before it can serve as a
  // path.
  const fs::path copy = json::parse(*answer).get<std::string>();
  EXPECT_EQ(copy, data() / "sounds" / "custom-20240305070809000.mp3");
  EXPECT_EQ(testing::read_text(copy), "xxxxxxxxxx");
  EXPECT_TRUE(fs::exists(picked("My Ring.MP3")));  // the picked file itself stays where it was
}

TEST_F(Sounds, RefusalsChangeNothing) {
  write_bytes(picked("song.flac"), 10);
  write_bytes(picked("noext"), 10);
  // One byte over the limit; together with the test of a file of exactly kMaxSoundBytes this fixes
  // the border on both sides.
  write_bytes(picked("big.wav"), kMaxSoundBytes + 1);
  const std::pair<const char*, const char*> cases[] = {
      {"song.flac", kWrongKind}, {"noext", kWrongKind}, {"big.wav", kTooLarge}};
  for (auto [name, text] : cases) {
    auto answer = store_picked_sound(data(), picked(name));
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), text) << name;
  }
  // Not even the folder was made, so the checks have to come before anything is written.
  EXPECT_FALSE(fs::exists(data() / "sounds"));
  // The extension is a good one, so the refusal is about the file that is not there.
  auto missing = store_picked_sound(data(), picked("gone.mp3"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "没有这个文件或文件夹");
  EXPECT_FALSE(fs::exists(data() / "sounds"));
}

TEST_F(Sounds, ExactlyFiveMegabytesIsAccepted) {
  write_bytes(picked("edge.ogg"), kMaxSoundBytes);
  auto answer = store_picked_sound(data(), picked("edge.ogg"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(fs::file_size(json::parse(*answer).get<std::string>()), kMaxSoundBytes);
}

TEST_F(Sounds, ASecondPickLeavesOnlyTheSecondSound) {
  // A stray file and a folder with something in it: storing a sound has to clear out both, not
  // only earlier sounds.
  write_bytes(data() / "sounds" / "stray.txt", 3);
  write_bytes(data() / "sounds" / "old" / "inner.mp3", 3);
  write_bytes(picked("one.wav"), 4, '1');
  write_bytes(picked("two.m4a"), 4, '2');
  ASSERT_TRUE(store_picked_sound(data(), picked("one.wav")));
  EXPECT_EQ(folder_names(data() / "sounds"), std::vector<std::string>{"custom-20240305070809000.wav"});
  // Moves the held clock on from 07:08:09 to 07:09:00, so the second name differs in its time as
  // well: 070900000 instead of 070809000.
  hold_now(*parse_local("2024-03-05 07:09:00"));
  ASSERT_TRUE(store_picked_sound(data(), picked("two.m4a")));
  EXPECT_EQ(folder_names(data() / "sounds"), std::vector<std::string>{"custom-20240305070900000.m4a"});
}

TEST(SoundPick, AsksForAnyFileAndCancelLeavesTheFolderAlone) {
  testing::TestApp t;
  write_bytes(t.state.data_folder / "sounds" / "custom-1.mp3", 3);
  ScriptedDialogs dialogs;
  // The scripted answer must be queued before the call that uses it; an empty one means the user
  // cancelled.
  dialogs.push_file(std::nullopt);
  EXPECT_EQ(sound_pick(t.app, dialogs), "null");
  EXPECT_EQ(folder_names(t.state.data_folder / "sounds"), std::vector<std::string>{"custom-1.mp3"});
  auto shown = dialogs.shown();
  // Must hold before shown[0] is read, or the next line would reach into an empty list.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].extensions.empty());  // no file-type filter: the kind is checked after the pick

  write_bytes(t.folder.path / "x.WAV", 5);
  dialogs.push_file(t.folder.path / "x.WAV");
  auto answer = sound_pick(t.app, dialogs);
  ASSERT_TRUE(answer) << answer.error();
  const std::string path = json::parse(*answer);
  EXPECT_EQ(fs::path(path).parent_path(), t.state.data_folder / "sounds");
  EXPECT_TRUE(path.ends_with(".wav"));
  // The custom-1.mp3 from the start survived the cancelled pick but has to give way to the new
  // sound.
  EXPECT_EQ(folder_names(t.state.data_folder / "sounds").size(), 1u);
  EXPECT_TRUE(t.events.take().empty());  // the settings are the page's business
}

// Leaves letters, digits, dot, dash and underscore and writes each other byte as a percent sign
// and two hex digits, so a blank becomes %20. A character of several UTF-8 bytes becomes several
// such groups.
std::string percent_encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

TEST(SoundPickThroughHost, PickedSoundIsStoredAnnouncedThroughTheSettingsAndServed) {
  RunningApp app({"--autostart"});
  // A start with --autostart opens no main window, and the calls below need that window's token.
  ASSERT_TRUE(app.open("main"));
  testing::TempFolder outside;
  const fs::path file = outside.path / "铃声.OGG";
  // Makes the file with ten equal letters; the block below overwrites it with ten different
  // digits, so that a part of it can be told from another, and its braces close the stream before
  // the pick.
  write_bytes(file, 10);
  { std::ofstream(file, std::ios::binary) << "0123456789"; }

  // No pick has been queued yet, so the refusal has to come without any file being asked for.
  EXPECT_EQ(app.call("flash", "sound_pick"), std::make_pair(400, json("Command sound_pick not allowed by ACL")));

  // Queues the answer that the next sound_pick takes in place of a dialog; null stands for a
  // cancelled one.
  ASSERT_EQ(app.control("pick", json{{"file", nullptr}}.dump()).first, 200);
  EXPECT_EQ(app.call("main", "sound_pick"), std::make_pair(200, json(nullptr)));

  ASSERT_EQ(app.control("pick", json{{"file", file.string()}}.dump()).first, 200);
  auto [status, stored] = app.call("main", "sound_pick");
  ASSERT_EQ(status, 200) << stored;
  ASSERT_TRUE(stored.is_string());
  const fs::path copy = stored.get<std::string>();
  EXPECT_EQ(copy.parent_path(), app.data_folder() / "sounds");
  EXPECT_TRUE(copy.filename().string().starts_with("custom-"));
  // The picked name ends in .OGG, so the lower-casing holds on the way through the host too.
  EXPECT_EQ(copy.extension(), ".ogg");
  EXPECT_EQ(testing::read_text(copy), "0123456789");
  EXPECT_NE(app.log_text().find("[设置] 换了自己的提示音"), std::string::npos);
  EXPECT_EQ(app.call("main", "get_settings").second["sound_file"], json(""));  // not touched by the pick

  // The settings page stores the path; every window hears of it.
  int events = app.open_event_stream("flash");
  // Waits until the stream is registered; an event sent before that could be missed.
  testing::read_until(events, "retry:");
  // The settings are read whole, changed in two fields and sent back whole, so the other values
  // stay as they were.
  json settings = app.call("main", "get_settings").second;
  settings["sound_file"] = copy.string();
  settings["sound_kind"] = "custom";
  ASSERT_EQ(app.call("main", "save_settings", json{{"settings", settings}}.dump()).first, 200);
  std::string got = testing::read_until(events, "sound_file");
  ::close(events);
  EXPECT_NE(got.find("event: settings-changed"), std::string::npos) << got;
  // The path is turned into JSON first, because in the event it appears quoted and escaped.
  EXPECT_NE(got.find(json(copy.string()).dump()), std::string::npos) << got;

  // The pages play it through the asset route, with ranges for the audio element.
  const std::string target = "/asset/" + percent_encode(copy.string()) + "?t=" + app.token_of("main");
  auto whole = testing::http_request(app.port(), "GET", target);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  // A range without an end runs to the last byte: from 3 on, seven of the ten bytes remain,
  // reported as 3-9/10.
  auto part = testing::http_request(app.port(), "GET", target, {{"Range", "bytes=3-"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "3456789");
  EXPECT_EQ(part.headers["content-range"], "bytes 3-9/10");

  // No a.flac was ever created, yet the answer is about the kind: the extension is checked before
  // the file is looked for.
  ASSERT_EQ(app.control("pick", json{{"file", (outside.path / "a.flac").string()}}.dump()).first, 200);
  EXPECT_EQ(app.call("main", "sound_pick"), std::make_pair(400, json(kWrongKind)));
  // The file must be a path or null; a number is turned down by the control route itself, before
  // any pick.
  EXPECT_EQ(app.control("pick", json{{"file", 3}}.dump()).first, 400);
}

}  // namespace
}  // namespace quibra
