// A phone item becomes a note: the title and body rules as a table, then through the running program with link
// titles fetched from a page on 127.0.0.1 (the program's test-only address rule admits that address alone), the
// item's own files bound to the note and other records' files left where they are.
#include "notes/inbox_commands.h"

#include <gtest/gtest.h>

#include "loopback_page.h"
#include "notes_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;

TEST(PhoneNote, TitlesAndBodiesFromTheItem) {
  using Map = std::vector<std::pair<std::string, std::string>>;
  // One row of the table: `text` and `files` make up the item, `titles` maps a link to its fetched
  // page title, and a link missing from that map stays plain in the body.
  struct Case {
    std::string text;
    std::vector<std::string> files;
    Map titles;
    Map names;  // non-picture files → their names
    std::string title, body;
  };
  const std::string link = "https://e.com/a";
  const std::string forty(40, 'x');
  // The body is the text, then one line per file, joined by blank lines. Square brackets in a page
  // title become 【】 inside link text, where a `]` could end the label early, while the note's
  // title keeps them. Blank text counts as none for the title yet stays in the body as sent.
  // Titles are cut at 30 characters, not bytes: in the last row 15 for the link, 3 for " 和 " and
  // 12 of the second link, then "…".
  const Case cases[] = {
      {"买牛奶", {}, {}, {}, "买牛奶", "买牛奶"},
      {link, {}, {{link, "A [B]"}}, {}, "A [B]", "[A 【B】](" + link + ")"},
      {link, {}, {}, {}, "手机发来的链接", link},
      {"看这个 " + link, {}, {{link, "T"}}, {}, "看这个 " + link, "看这个 [T](" + link + ")"},
      {"", {"p.jpg"}, {}, {}, "手机发来的图片 05-20 08:30", "![](att:p.jpg)"},
      {"", {"f.pdf"}, {}, {{"f.pdf", "报价单.pdf"}}, "报价单.pdf", "[报价单.pdf](att:f.pdf)"},
      {"", {"f.pdf"}, {}, {{"f.pdf", ""}}, "手机发来的图片 05-20 08:30", "[文件](att:f.pdf)"},
      {"", {"p.jpg", "q.jpg"}, {}, {}, "手机发来的图片 05-20 08:30", "![](att:p.jpg)\n\n![](att:q.jpg)"},
      {"", {"p.jpg", "f.pdf"}, {}, {{"f.pdf", "f"}}, "手机发来的文件 05-20 08:30", "![](att:p.jpg)\n\n[f](att:f.pdf)"},
      {"", {}, {}, {}, "手机发来的", ""},
      {" \n\t", {"p.jpg"}, {}, {}, "手机发来的图片 05-20 08:30", " \n\t\n\n![](att:p.jpg)"},
      {forty, {}, {}, {}, std::string(30, 'x') + "…", forty},
      {link + " 和 " + link, {}, {{link, "T"}}, {}, link + " 和 https://e.co…",
       "[T](" + link + ") 和 [T](" + link + ")"},
  };
  for (const auto& c : cases) {
    InboxItem item;
    item.text = c.text;
    item.images = c.files;
    // The two times differ so that the expected "05-20 08:30" can only come from `sent_at`, with
    // the year and seconds dropped.
    item.received_at = "2026-05-20 09:00:00";
    item.sent_at = "2026-05-20 08:30:15";
    PhoneNote note = phone_note(item, c.titles, c.names);
    EXPECT_EQ(note.title, c.title) << c.text;
    EXPECT_EQ(note.body, c.body) << c.text;
  }
  // With no `sent_at` the title falls back to `received_at`; this one is too short to cut like a
  // full stamp and is used whole.
  InboxItem short_time;
  short_time.received_at = "05-20";
  short_time.images = {"p.jpg"};
  EXPECT_EQ(phone_note(short_time, {}, {}).title, "手机发来的图片 05-20");
}

struct Inbox : testing::NotesApp {
  testing::LoopbackPage page;
  // Writes the row straight into the table, as if the phone had already delivered it, and returns
  // its id. The counter keeps each `uid` distinct within a test.
  std::int64_t item(const std::string& text, const json& images) {
    exec("INSERT INTO inbox(uid,phone,received_at,sent_at,text,images,ver) VALUES('i-" +
         std::to_string(++items_) + "','手机','2026-12-14 09:00:00','2026-12-14 08:30:00'," + quoted(text) + "," +
         quoted(images.dump()) + ",'v')");
    return integer("SELECT max(id) FROM inbox");
  }
  // Makes an SQL text literal by doubling single quotes: `it's` becomes `'it''s'`.
  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  int items_ = 0;
};

TEST_F(Inbox, AnItemBecomesANoteWithPageTitlesAndItsOwnFiles) {
  page.route("/a", {200, {{"Content-Type", "text/html"}}, "<title>第一页 [新]</title>"});
  page.route("/b", {302, {{"Location", "/a"}}, ""});
  // This page does have a title, so its link staying plain in the body comes from the limit of
  // three links and not from a failed fetch.
  page.route("/d", {200, {{"Content-Type", "text/html"}}, "<title>第四页</title>"});
  std::string a = page.url("/a"), b = page.url("/b"), c = page.url("/none"), d = page.url("/d");
  std::string own_pic = upload("pic", "image/jpeg", "p.jpg");
  std::string own_file = upload("%PDF", "application/pdf", "%E6%8A%A5%E4%BB%B7.pdf");
  json other = save_note({{"title", "别的笔记"}});
  std::string others = upload("theirs", "image/png", "t.png", other["uid"]);

  // The full-width comma must end the second link, or its address would run on into the third.
  // `later.jpg` was never uploaded, yet it still gets its picture line.
  std::int64_t id = item("看 " + a + " 和 " + b + "，" + c + " " + d, json::array({own_pic, own_file, others, "later.jpg"}));
  json note_id = ok("inbox_to_note", {{"id", id}});
  json note = ok("get_note", {{"id", note_id}});
  // The cut at 30 characters again: 2 for "看 ", 24 for the first address with a five-digit port, 3
  // for " 和 ", which leaves room for just the "h" of the second.
  EXPECT_EQ(note["title"], "看 " + a + " 和 h…");
  EXPECT_EQ(note["body"], "看 [第一页 【新】](" + a + ") 和 [第一页 【新】](" + b + ")，" + c + " " + d +
                              "\n\n![](att:" + own_pic + ")\n\n[报价.pdf](att:" + own_file + ")\n\n![](att:" + others +
                              ")\n\n![](att:later.jpg)");
  // Only the first three links were fetched; the fourth stays plain.
  EXPECT_EQ(page.requests(), (std::vector<std::string>{"/a", "/b", "/a", "/none"}));
  std::string uid = note["uid"];
  EXPECT_EQ(text("SELECT note_uid FROM attachments WHERE file='" + own_pic + "'"), uid);
  EXPECT_EQ(text("SELECT note_uid FROM attachments WHERE file='" + own_file + "'"), uid);
  // A file already bound to another note is linked in the body but keeps its owner.
  EXPECT_EQ(text("SELECT note_uid FROM attachments WHERE file='" + others + "'"), other["uid"].get<std::string>());
  EXPECT_EQ(text("SELECT status || '/' || dirty FROM inbox WHERE id=" + std::to_string(id)), "1/1");

  EXPECT_EQ(refused("inbox_to_note", {{"id", 4242}}), "这一条已经不在了");
}

TEST_F(Inbox, ALinkOnlyItemTakesThePageTitleOrAPlainOne) {
  page.route("/t", {200, {{"Content-Type", "text/html"}}, "<meta property='og:title' content='标题'>"});
  json titled = ok("get_note", {{"id", ok("inbox_to_note", {{"id", item(page.url("/t"), json::array())}})}});
  EXPECT_EQ(titled["title"], "标题");
  // Nothing is routed at this path, so the server answers 404 and the fixed title stands in, while
  // the body keeps the bare link.
  json plain = ok("get_note", {{"id", ok("inbox_to_note", {{"id", item(page.url("/gone"), json::array())}})}});
  EXPECT_EQ(plain["title"], "手机发来的链接");
  EXPECT_EQ(plain["body"], page.url("/gone"));
}

}  // namespace
}  // namespace quibra
