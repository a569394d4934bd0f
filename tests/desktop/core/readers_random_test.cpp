// The argument and record readers against random JSON of random depth and types (fixed seed): none of them
// crashes, and every refusal is a text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/args.h"
#include "text/strict_json.h"
#include "recur/recur.h"
#include "reminders/reminder.h"
#include "reminders/reminder_commands.h"
#include "settings/settings.h"
#include "settings/settings_commands.h"
#include "settings/shared_settings.h"

namespace quibra {
namespace {

using json = nlohmann::json;

// Member names the readers know, so that random objects often hit a field, and a few they do not.
const std::vector<std::string> kNames = {
    "k",         "id",        "uid",        "title",     "due_at",      "repeat",     "only_on",    "started_at",
    "pics",      "kind",      "days",       "monthday",  "every",       "nth",        "monthdays",  "tags",
    "color",     "name",      "parent",     "launcher",  "custom",      "aliases",    "target",     "alias",
    "web_keys",  "url",       "key",        "mascot",    "wrap_time",   "sound_volume", "ai_base",  "ai_model",
    "morning",   "snooze_min", "ring_every_min", "sound", "wrap",       "inbox_auto", "sync_ai_key", "x",
    "",          "ID",        "\u4e2d",
};

const std::vector<std::string> kScalars = {
    "null", "true", "false", "0", "-1", "1", "7", "32", "255", "256", "4294967295", "4294967296",
    "9223372036854775807", "9223372036854775808", "18446744073709551615", "-9223372036854775809", "1.5", "3.0",
    "1e2", "-0", "\"\"", "\"daily\"", "\"weekly\"", "\"x\"", "\"18:00\"", "\"99:99\"", "\"2026-12-20 09:00\"",
    "\"2026-12-20 09:00:00\"", "\"\\u0000\"", "\"\\ud83d\\ude00\"", "\"中文\"",
};

class RandomJson {
 public:
  explicit RandomJson(std::uint32_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  // One value whose nesting may reach `depth_left` more levels.
  std::string value(std::size_t depth_left) {
    if (depth_left == 0 || chance(35)) return kScalars[below(kScalars.size())];
    if (chance(5)) return chain(depth_left);
    if (chance(50)) return object(depth_left - 1);
    std::string out = "[";
    const std::size_t n = below(6);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ',';
      out += value(depth_left - 1);
    }
    return out + "]";
  }

  std::string object(std::size_t depth_left) {
    std::string out = "{";
    const std::size_t n = below(6);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ',';
      out += json(kNames[below(kNames.size())]).dump() + ":" + value(depth_left);
    }
    return out + "}";
  }

  // A long run of nesting, sometimes past the limit, with a value at its end.
  std::string chain(std::size_t depth_left) {
    const std::size_t levels = below(chance(50) ? 2 * kMaxJsonDepth : 3000) + 1;
    std::string out;
    for (std::size_t i = 0; i < levels; ++i) out += chance(70) ? "[" : R"({"repeat":)";
    // The closing brackets mirror the openings, innermost first.
    std::string closing;
    for (auto c = out.rbegin(); c != out.rend(); ++c)
      if (*c == '[') closing += ']';
      else if (*c == '{') closing += '}';
    return out + value(std::min<std::size_t>(depth_left, 3)) + closing;
  }

  // Damages a text now and then, so that the readers also meet what is not JSON.
  std::string damage(std::string text) {
    if (text.empty() || !chance(15)) return text;
    switch (below(3)) {
      case 0: text.resize(below(text.size())); break;
      case 1: text.insert(below(text.size()), 1, "\x01,:]}\"\xff"[below(7)]); break;
      default: text.erase(below(text.size()), 1); break;
    }
    return text;
  }

 private:
  std::mt19937 rng_;
};

// A refusal is a non-empty text that the host can send as a JSON string.
void expect_text(const std::string& error) {
  EXPECT_FALSE(error.empty());
  EXPECT_NO_THROW((void)json(error).dump());
}

TEST(ReadersAtRandom, NoReaderCrashesAndEveryRefusalIsAText) {
  register_reminder_reader();
  register_settings_readers();
  const ArgSpec rows[] = {
      {"k", ArgKind::Text, ""},        {"k", ArgKind::OptText, ""},     {"k", ArgKind::Integer, ""},
      {"k", ArgKind::OptInteger, ""},  {"k", ArgKind::Number, ""},      {"k", ArgKind::Boolean, ""},
      {"k", ArgKind::OptBoolean, ""},  {"k", ArgKind::TextList, ""},    {"k", ArgKind::OptTextList, ""},
      {"k", ArgKind::IntegerList, ""}, {"k", ArgKind::Rgba, ""},        {"k", ArgKind::Record, "Reminder"},
      {"k", ArgKind::Record, "Settings"}, {"k", ArgKind::Record, "LauncherConfig"},
  };
  const std::string prefix = "invalid args `k` for command `cmd`: ";
  RandomJson random(20261214);
  int parsed_texts = 0, too_deep = 0, accepted = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string text = random.damage(random.chance(70) ? random.object(5) : random.value(6));
    SCOPED_TRACE(text.substr(0, 200));

    // The readers of stored texts.
    if (auto r = visit_repeat_map(text); !r) expect_text(r.error());
    if (auto r = read_settings_json(text); !r) expect_text(r.error());
    if (auto r = read_shared_json(text); !r) expect_text(r.error());

    auto parsed = parse_json_marking_duplicates(text);
    if (!parsed) {
      expect_text(parsed.error());
      continue;
    }
    ++parsed_texts;
    // The record readers on the value itself.
    if (auto r = deserialize_reminder(*parsed); !r) expect_text(r.error());
    if (auto r = deserialize_repeat(*parsed); !r) expect_text(r.error());
    if (auto r = read_settings_value(*parsed); !r) expect_text(r.error());
    if (auto r = read_launcher_config_value(*parsed); !r) expect_text(r.error());

    // Every argument kind, on the payload as sent.
    const bool deep_argument = parsed->is_object() ? parsed->contains("k") && holds_too_deep_marker((*parsed)["k"])
                                                   : holds_too_deep_marker(*parsed);
    too_deep += deep_argument ? 1 : 0;
    for (const ArgSpec& row : rows) {
      auto r = read_arg("cmd", row, Payload{&*parsed});
      if (r) {
        ++accepted;
        EXPECT_FALSE(deep_argument);
        continue;
      }
      ASSERT_TRUE(r.error().starts_with(prefix)) << r.error();
      expect_text(r.error().substr(prefix.size()));
      if (deep_argument) {
        EXPECT_EQ(r.error(), prefix + std::string(kTooDeepDetail));
      }
    }
  }
  // The generator reaches every branch that matters: texts that parse, nesting past the limit, values read.
  EXPECT_GT(parsed_texts, 1000);
  EXPECT_GT(too_deep, 20);
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace quibra
