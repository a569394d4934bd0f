// The JSON form of the synced records: required, optional and default members, repeated members, the members left
// out when absent, and a written record reading back as itself for every kind.
#include "synced/sync_records.h"

#include <gtest/gtest.h>

#include <string>

namespace quibra {
namespace {

// Has no braces and no `done`, so that each use can close the object with `done` missing, doubled,
// mistyped or right. It also lacks `vague`, `allday` and `used_sec`, whose defaults are tested
// below.
const std::string kReminderBase =
    R"("uid":"r-1","title":"t","detail":"d","tag":null,"urgent":false,"due_at":"2030-03-01 08:00",)"
    R"("repeat":{"kind":"daily"},"snoozed_until":null,"snooze_count":0,"only_on":[],)"
    R"("created_at":"2030-01-01 00:00:00","updated_at":"2030-01-01 00:00:00","purged":false)";

// The messages are compared whole, so a change in the wording of read_payload's errors fails here
// even when the same input is still refused.
TEST(SyncRecords, ReadingRefusesAndDefaultsAsTheFieldRulesSay) {
  struct Case {
    const char* what;
    std::string kind, json;
    std::string error;  // empty: read
  };
  // The last case has an empty error and must be read: a member the record does not know is
  // ignored, whereas an unknown kind is refused.
  const Case cases[] = {
      {"reminder without done", "reminder", "{" + kReminderBase + "}", "missing field `done`"},
      {"reminder with done given twice", "reminder", "{" + kReminderBase + R"(,"done":false,"done":true})",
       "duplicate field `done`"},
      {"reminder with a text flag", "reminder", "{" + kReminderBase + R"(,"done":"no"})",
       "invalid type: string \"no\", expected a boolean"},
      {"note without body", "note",
       R"({"uid":"n","title":"t","created_at":"a","updated_at":"b","purged":false})", "missing field `body`"},
      {"otp with digits below zero", "otp",
       R"({"uid":"o","name":"n","acct":"a","secret":"s","digits":-1,"period":30,"algo":"SHA1","pinned":false,)"
       R"("pos":0,"created_at":"a","updated_at":"b","purged":false})",
       "invalid value: integer `-1`, expected u32"},
      {"unknown kind", "setting", R"({"uid":"x","value":"y"})", "unknown variant `setting`"},
      {"device with an unknown member", "device", R"({"uid":"d","name":"n","colour":1})", ""},
  };
  for (const Case& c : cases) {
    auto read = read_payload(c.kind, c.json);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not asked of
      // a successful read.
      EXPECT_TRUE(read.has_value()) << c.what << ": " << read.error();
    } else {
      // An ASSERT, because the next line may read error() only when there is one; a wrongly
      // accepted case therefore ends the whole test.
      ASSERT_FALSE(read.has_value()) << c.what;
      EXPECT_EQ(read.error(), c.error) << c.what;
    }
  }
}

// `done` is given as true, so that the flags reading false can only come from their own defaults.
TEST(SyncRecords, MissingDefaultMembersReadAsTheirDefaults) {
  auto reminder = read_payload("reminder", "{" + kReminderBase + R"(,"done":true})");
  ASSERT_TRUE(reminder.has_value()) << reminder.error();
  const auto& r = std::get<SReminder>(*reminder);
  EXPECT_FALSE(r.vague);
  EXPECT_FALSE(r.allday);
  EXPECT_TRUE(r.done);
  // An absent number stays without a value, which keeps it apart from a measured zero.
  EXPECT_FALSE(r.used_sec.has_value());
  EXPECT_EQ(r.repeat.kind, "daily");

  auto attachment = read_payload(
      "attachment", R"({"uid":"a","file":"a.png","mime":"image/png","size":3,"sha256":"x","created_at":"c",)"
                    R"("purged":false})");
  ASSERT_TRUE(attachment.has_value()) << attachment.error();
  EXPECT_EQ(std::get<SAttachment>(*attachment).name, "");
}

// Comparing the full text also fixes the order of the members. `note_uid` and `deleted_at` are
// written as null, while `only_on` and `reminder_uid` do not appear.
TEST(SyncRecords, AbsentAttachmentLimitsAreLeftOutOtherAbsentMembersAreNull) {
  SAttachment a{.uid = "a", .file = "a.png", .mime = "image/png", .size = 3, .sha256 = "x", .created_at = "c"};
  EXPECT_EQ(write_payload(a).value(),
            R"({"uid":"a","file":"a.png","mime":"image/png","size":3,"sha256":"x","note_uid":null,)"
            R"("created_at":"c","deleted_at":null,"purged":false,"name":""})");
  // Once set, the limit must appear; here it is a single string, unlike the list a reminder
  // carries. The search does not check its position.
  a.only_on = "dev1";
  EXPECT_NE(write_payload(a).value().find(R"("only_on":"dev1")"), std::string::npos);
}

// A note's base travels last and only when it is known, so that a note without one is written exactly as before.
TEST(SyncRecords, ANotesBaseIsLeftOutWhenAbsent) {
  SNote n{.uid = "n", .title = "t", .body = "b", .created_at = "c", .updated_at = "u"};
  // Left without its closing brace, so that the same text serves both checks: closed at once
  // without a base, or followed by `base_ver` as the last member.
  const std::string before = R"({"uid":"n","title":"t","body":"b","tag":null,"reminder_uid":null,"created_at":"c",)"
                             R"("updated_at":"u","deleted_at":null,"purged":false,"pinned_at":null)";
  EXPECT_EQ(write_payload(n).value(), before + "}");
  n.base_ver = "1800000000000-0000-aaaaaaaaaaaa";
  EXPECT_EQ(write_payload(n).value(), before + R"(,"base_ver":"1800000000000-0000-aaaaaaaaaaaa"})");
}

// The values are chosen to strain the writing: text outside ASCII, a line break that needs
// escaping, lists with one and two entries, and a negative position. Members not set here must
// come back equal too, including those the writer leaves out.
TEST(SyncRecords, EveryKindReadsBackAsWritten) {
  SReminder r{.uid = "r", .title = "标题", .detail = "d", .tag = "work", .urgent = true, .due_at = "2030-03-01 08:00"};
  r.repeat.kind = "weekly";
  r.repeat.days = {1, 3};
  r.only_on = {"aaaaaaaaaaaa"};
  r.used_sec = 90;
  r.vague = true;
  const SyncPayload payloads[] = {
      r,
      SNote{.uid = "n", .title = "t", .body = "b\n[x](att:a.png)", .reminder_uid = "r", .pinned_at = "p",
            .base_ver = "1800000000000-0000-aaaaaaaaaaaa"},
      SAttachment{.uid = "a", .file = "a.png", .size = 7, .name = "图.png", .reminder_uid = "r"},
      SInbox{.uid = "i", .phone = "p", .images = {"a.jpg", "b.jpg"}, .status = 2},
      SDevice{"d", "书房"},
      SShared{"wrapped", "2030-03-01"},
      SOtp{.uid = "o", .name = "n", .secret = "S", .digits = 8, .period = 60, .algo = "SHA256", .pos = -3},
  };
  for (const SyncPayload& p : payloads) {
    auto text = write_payload(p);
    ASSERT_TRUE(text.has_value()) << text.error();
    // The kind is passed beside the text, so payload_kind has to name the same kind that
    // read_payload expects.
    auto back = read_payload(payload_kind(p), *text);
    ASSERT_TRUE(back.has_value()) << payload_kind(p) << ": " << back.error();
    // Compares whole variants, so both the record type and its members have to match; the written
    // text is shown on failure.
    EXPECT_EQ(*back, p) << *text;
  }
}

}  // namespace
}  // namespace quibra
