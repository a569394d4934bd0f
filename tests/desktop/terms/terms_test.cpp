/*
 * Checks the terms data on its way from feed to window, with fixed inputs and no network. The feed
 * comes from outside and is read leniently: a bad part is dropped and the rest kept. The stored
 * form is written by the program itself and read strictly, so one flaw rejects the whole text.
 * From the terms, the notices already seen and a given day, the view works out what to show,
 * always with the same three documents.
 */
#include "terms/terms.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quibra {
namespace {

using nlohmann::json;
namespace chr = std::chrono;

// Whole days without a time of day or zone, so the age limits in the view test are exact.
chr::sys_days day(int y, unsigned m, unsigned d) { return chr::sys_days(chr::year(y) / m / d); }

TEST(TermsFeed, Dates) {
  // Outer spaces are trimmed, and month and day are padded to two digits. Later comparisons can
  // then rely on one spelling per date.
  EXPECT_EQ(normalise_feed_date(" 2026-1-5 "), "2026-01-05");
  EXPECT_EQ(normalise_feed_date("2024-02-29"), "2024-02-29");
  for (const char* bad : {"2026-13-01", "2025-02-29", "2026/01/05", "26-01-05", "2026-01-05x", ""})
    EXPECT_FALSE(normalise_feed_date(bad)) << bad;
}

TEST(TermsFeed, ReadsTheFeedLeniently) {
  // Each document fails in its own way, so the result shows how far a fault spreads: a bad version
  // drops the document, a bad `updated` or notice drops only itself.
  auto t = parse_terms_feed(R"({
    "terms": {"version": "2026-13-01"},
    "privacy": {"version": "2026-3-1", "updated": 5,
                "notice": {"version": "2026-04-01", "effective": "2026-04-15", "summary": "  )" +
                            std::string(500, 'a') + R"(  "}},
    "sync_terms": {"version": "2026-01-01", "notice": {"version": "2026-04-01", "effective": "2026-04-15",
                   "summary": "   "}},
    "other": 1})");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->terms);  // a thirteenth month
  ASSERT_TRUE(t->privacy);
  EXPECT_EQ(t->privacy->version, "2026-03-01");
  EXPECT_EQ(t->privacy->updated, "2026-03-01");  // a number is no date: the version date stands in
  ASSERT_TRUE(t->privacy->notice);
  // The spaces go before the cut: 500 letters remain and are cut to 400. Cutting first would leave
  // only 398 letters.
  EXPECT_EQ(t->privacy->notice->summary, std::string(400, 'a'));
  ASSERT_TRUE(t->sync_terms);
  EXPECT_FALSE(t->sync_terms->notice);  // a blank summary drops the notice, not the document
  // A feed without a single usable document counts as no feed at all, even when it is valid JSON.
  for (const char* none : {"[]", "{}", R"({"terms":{"updated":"2026-01-01"}})", "not json"})
    EXPECT_FALSE(parse_terms_feed(none)) << none;
}

TEST(TermsFeed, StoredFormRoundTripsAndIsReadStrictly) {
  Terms t;
  t.privacy = TermsDoc{"2026-03-01", "2026-03-02", TermsNotice{"2026-04-01", "2026-04-15", "变了"}};
  t.sync_terms = TermsDoc{"2026-01-01", "2026-01-01", std::nullopt};
  auto text = stored_terms_text(t);
  EXPECT_EQ(text,
            R"({"terms":null,"privacy":{"version":"2026-03-01","updated":"2026-03-02","notice":{"version":"2026-04-01",)"
            R"("effective":"2026-04-15","summary":"变了"}},"sync_terms":{"version":"2026-01-01","updated":"2026-01-01",)"
            R"("notice":null}})");
  EXPECT_EQ(read_stored_terms(text), t);
  // Arrays in place of objects; a missing document key.
  auto arrays = read_stored_terms(R"([null, ["2026-03-01","2026-03-02",["2026-04-01","2026-04-15","变了"]]])");
  // Fields are taken by position here. The third place is absent, which reads as a missing
  // document and not as an error.
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->privacy, t.privacy);
  EXPECT_FALSE(arrays->sync_terms);
  // In order: `updated` is missing, a key appears twice, the notice is incomplete, and the text is
  // not JSON.
  for (const char* bad : {R"({"terms":{"version":"2026-01-01"}})",
                          R"({"terms":{"version":"2026-01-01","updated":"2026-01-01","updated":"2026-01-02"}})",
                          R"({"terms":{"version":"2026-01-01","updated":"2026-01-01","notice":{"version":"x"}}})",
                          "oops"})
    EXPECT_FALSE(read_stored_terms(bad)) << bad;
}

TEST(TermsFeed, ViewOffersRecentDatesAndUnseenNotices) {
  const auto today = day(2026, 5, 31);
  struct Case {
    const char* what;
    std::string updated;
    std::string effective;
    std::vector<std::string> seen;
    json recent;
    bool offered;
    // With today at 31 May, 1 May is 30 days back and still counts, 30 April is 31 days back and
    // does not. A future `updated` is not recent, but a future `effective` is still offered.
    // `started` needs an offered notice whose date has come, today included.
    bool started;
  } cases[] = {
      {"updated today, notice tomorrow", "2026-05-31", "2026-06-01", {}, "2026-05-31", true, false},
      {"30 days ago both", "2026-05-01", "2026-05-01", {}, "2026-05-01", true, true},
      {"31 days ago both", "2026-04-30", "2026-04-30", {}, nullptr, false, false},
      {"updated tomorrow", "2026-06-01", "2026-05-31", {}, nullptr, true, true},
      {"seen", "2026-05-31", "2026-06-01", {"privacy@2026-05-20"}, "2026-05-31", false, false},
  };
  for (const auto& c : cases) {
    Terms t;
    // The notice version is fixed, so the seen entry "privacy@2026-05-20" matches it: document
    // key, then the version of the notice, not of the document.
    t.privacy = TermsDoc{"2026-05-01", c.updated, TermsNotice{"2026-05-20", c.effective, "s"}};
    auto view = json::parse(terms_view_json(t, c.seen, today));
    EXPECT_EQ(view["privacy"]["recent"], c.recent) << c.what;
    EXPECT_EQ(!view["privacy"]["notice"].is_null(), c.offered) << c.what;
    EXPECT_EQ(view["privacy"]["started"], c.started) << c.what;
    EXPECT_EQ(view["terms"], json::parse(R"({"recent":null,"notice":null,"started":false})")) << c.what;
  }
  // Before any feed was read the view still has its full shape, so its reader needs no special
  // case.
  EXPECT_EQ(terms_view_json(std::nullopt, {}, today),
            R"({"terms":{"recent":null,"notice":null,"started":false},"privacy":{"recent":null,"notice":null,)"
            R"("started":false},"sync_terms":{"recent":null,"notice":null,"started":false}})");
}

}  // namespace
}  // namespace quibra
