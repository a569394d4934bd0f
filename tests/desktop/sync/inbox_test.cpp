// The phone item's format as this computer reads it (its head in both forms, the body cut into files, the uids of
// the files), the contact address rule and the link a phone opens.
#include <gtest/gtest.h>

#include "sync/account_commands.h"
#include "sync/inbox.h"

namespace quibra {
namespace {

// Writes the head's size as four bytes, highest first, then the head and the body: a head of "{}"
// starts with 00 00 00 02. The body's length is written nowhere; the reader works it out from the
// file sizes in the head.
std::string with_length(const std::string& head, const std::string& body = {}) {
  const auto n = static_cast<std::uint32_t>(head.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + head + body;
}

TEST(InboxHead, ReadsBothFormsAndRefusesRepeatsAndWrongKinds) {
  // In a refused case only json and ok count: the loop moves on before it compares the other
  // fields.
  struct Case {
    std::string json;
    bool ok;
    std::string text;
    std::optional<std::string> sent_at;
    std::size_t files;
  };
  // The object form goes by key, the array form by position: text, sent_at, files, and inside a
  // file mime, size, name. An unknown key is passed over even when repeated, while a repeated text
  // refuses the head. A mime may be empty but not absent, a size must be a whole number from zero
  // up, and a fourth array element or text after the closing bracket is refused.
  const Case cases[] = {
      {R"({})", true, "", std::nullopt, 0},
      {R"({"text":"买牛奶","sent_at":"2030-05-20 08:30:00","other":[1,{}]})", true, "买牛奶", "2030-05-20 08:30:00", 0},
      {R"(["hi",null,[["image/png",3,"a.png"],{"mime":"","size":0}]])", true, "hi", std::nullopt, 2},
      {R"({"images":[{"mime":"image/png","size":1,"name":"x","extra":true}]})", true, "", std::nullopt, 1},
      {R"({"text":"a","text":"b"})", false, "", std::nullopt, 0},
      {R"({"other":1,"other":2})", true, "", std::nullopt, 0},
      {R"({"images":[{"mime":"image/png","size":-1}]})", false, "", std::nullopt, 0},
      {R"({"images":[{"mime":"image/png","size":1.5}]})", false, "", std::nullopt, 0},
      {R"({"images":[{"size":1}]})", false, "", std::nullopt, 0},
      {R"({"text":5})", false, "", std::nullopt, 0},
      {R"(["a",null,[],"too many"])", false, "", std::nullopt, 0},
      {R"({} x)", false, "", std::nullopt, 0},
      {R"("text")", false, "", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto head = read_inbox_head(c.json);
    ASSERT_EQ(head.has_value(), c.ok) << c.json;
    if (!head) continue;
    EXPECT_EQ(head->text, c.text) << c.json;
    EXPECT_EQ(head->sent_at, c.sent_at) << c.json;
    EXPECT_EQ(head->images.size(), c.files) << c.json;
  }
  // A file in array form may leave out its name, and an empty mime reads as the general binary
  // type.
  auto head = read_inbox_head(R"(["",null,[["",7]]])");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->images[0].mime, "application/octet-stream");
  EXPECT_EQ(head->images[0].size, 7u);
}

TEST(InboxPlaintext, CutsTheBodyIntoFilesInOrder) {
  const std::string head = R"({"images":[{"mime":"image/png","size":3},{"mime":"text/plain","size":2,"name":"n"}]})";
  // Sizes 3 and 2 take "abcde" off the front; the nine bytes left over belong to no file and do
  // not refuse the item.
  auto item = split_inbox_plaintext(with_length(head, "abcde and more"));
  ASSERT_TRUE(item);
  ASSERT_EQ(item->files.size(), 2u);
  EXPECT_EQ(item->files[0].bytes, "abc");
  EXPECT_EQ(item->files[1].bytes, "de");
  EXPECT_EQ(item->files[1].head.name, "n");

  EXPECT_FALSE(split_inbox_plaintext(with_length(head, "abcd")));  // the second file runs past the end
  EXPECT_FALSE(split_inbox_plaintext(""));
  // Three bytes cannot hold the four-byte length. The explicit count matters: a string built from
  // the literal alone would end at its first zero byte.
  EXPECT_FALSE(split_inbox_plaintext(std::string("\0\0\0", 3)));
  EXPECT_FALSE(split_inbox_plaintext(std::string("\0\0\0\x09{}", 6)));  // the head's length past the end
  EXPECT_FALSE(split_inbox_plaintext(with_length("{} {")));
  // Blank space inside the counted head (five bytes here) is accepted, unlike the stray brace
  // before it.
  auto empty = split_inbox_plaintext(with_length("{}  \n"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->files.empty());
}

TEST(InboxPlaintext, FileUidsCountFromZeroWithAtLeastTwoDigits) {
  const std::string id(32, 'a');
  EXPECT_EQ(inbox_file_uid(id, 0), id + "-00");
  EXPECT_EQ(inbox_file_uid(id, 9), id + "-09");
  EXPECT_EQ(inbox_file_uid(id, 10), id + "-10");
  EXPECT_EQ(inbox_file_uid(id, 100), id + "-100");
}

TEST(ContactEmail, TheRuleOfTheAddress) {
  // The dot rules bind only the part after the @, which needs a dot inside and no empty label. The
  // limit counts bytes: 88 + 12 = 100 passes, 101 does not.
  const std::pair<std::string, bool> cases[] = {
      {"me@example.com", true},
      {".me.@example.com", true},
      {"名字@例子.中国", true},
      {std::string(88, 'a') + "@example.com", true},  // 100 bytes
      {std::string(89, 'a') + "@example.com", false},
      {"@example.com", false},
      {"me@.example.com", false},
      {"me@example..com", false},
      {"me@exa@mple.com", false},
      {"me@example", false},
      {"me@example.com.", false},
      {"m e@example.com", false},
      {"me@exam\tple.com", false},
      {"me,you@example.com", false},
      {"me@example.com\xc2\x85", false},  // U+0085
      {"me@example.com\xe3\x80\x80", false},  // an ideographic space
      {"meexample.com", false},
  };
  for (const auto& [email, ok] : cases) {
    // An empty answer means the address is accepted; a refusal carries the same message whatever
    // the reason.
    auto wrong = check_email(email);
    EXPECT_EQ(!wrong.has_value(), ok) << email;
    if (wrong) {
      EXPECT_EQ(*wrong, "邮箱的格式不对，写成 name@example.com 这样");
    }
  }
}

TEST(PhoneLink, TheBaseComesFromTheAnnouncedAddressThenTheHostName) {
  const std::string tail = "/m/#t=tok_en-1.PUB&k=SPACE";
  // The trailing slash of the announced address is dropped before the tail, which starts with its
  // own.
  auto announced = phone_link("https://sync.example.org:8443/", "10.0.0.2", 7000, "sync.quibra.net", "tok_en-1", "PUB", "SPACE");
  EXPECT_EQ(announced.url, "https://sync.example.org:8443" + tail);
  EXPECT_EQ(announced.ca_url, "");
  auto named = phone_link("", "sync.example.org", 7000, "sync.quibra.net", "tok_en-1", "PUB", "SPACE");
  EXPECT_EQ(named.url, "https://sync.example.org:7000" + tail);
  EXPECT_EQ(named.ca_url, "");
  // The host equals the fourth argument except for case, so the port is left out, yet the link
  // keeps the host's spelling.
  auto hosted = phone_link("", "Sync.Quibra.net", 7000, "sync.quibra.net", "tok_en-1", "PUB", "SPACE");
  EXPECT_EQ(hosted.url, "https://Sync.Quibra.net" + tail);
  // An announced text that is no web address falls back to host and port; a bare IP also gets a
  // plain http link for the certificate.
  auto bare = phone_link("not a web address", "192.168.1.5", 7000, "sync.quibra.net", "tok_en-1", "PUB", "SPACE");
  EXPECT_EQ(bare.url, "https://192.168.1.5:7000" + tail);
  EXPECT_EQ(bare.ca_url, "http://192.168.1.5:7000/ca");
}

}  // namespace
}  // namespace quibra
