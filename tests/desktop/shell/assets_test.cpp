/*
 * Checks the table of web files built into the program against lists written out here: which
 * pages, scripts, style sheets and font exist, how they load one another, and how a request path
 * finds them. embedded_assets gives the compressed entries, and AssetTable decompresses them and
 * answers find for exact paths and route for request paths. Script and sheet names carry a hash,
 * so the tests strip it with hashed_name and compare plain names with kImports, kStyles and
 * kPages. A change to the pages' imports, preloads or sheets therefore needs the same change in
 * these lists.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace quibra {
namespace {

namespace fs = std::filesystem;

// What each script module imports, as the pages are designed.
const std::map<std::string, std::set<std::string>> kImports = {
    {"util", {}},
    {"cards", {}},
    {"mascot", {}},
    {"md", {"util"}},
    {"parse", {"util"}},
    {"otp", {"util"}},
    {"sound", {"util"}},
    {"notes", {"md", "util"}},
    {"official", {"notes"}},
    {"quick", {"parse", "util"}},
    {"tidyask", {"md", "notes", "util"}},
    {"catnew", {"md", "notes", "parse", "tidyask", "util"}},
    {"mainlists", {"util"}},
    {"main", {"catnew", "mainlists", "mascot", "md", "notes", "official", "otp", "parse", "quick", "sound", "tidyask", "util"}},
    {"flash", {"cards", "mascot", "md", "otp", "parse", "quick", "util"}},
    {"widget", {"mascot", "md", "parse", "quick", "util"}},
    {"note", {"catnew", "md", "notes", "official", "parse", "tidyask", "util"}},
    {"qnote", {"md", "notes", "tidyask", "util"}},
    {"remind", {"cards", "mascot", "md", "parse", "sound", "util"}},
    {"morning", {"cards", "mascot", "md", "util"}},
    {"wrap", {"cards", "mascot", "util"}},
    {"onboard", {"mascot", "md", "notes", "official", "util"}},
};

// The sheets by plain name; they are compared as a multiset, so the order here is free. A module
// without an entry has no sheet of its own.
const std::vector<std::string> kStyles = {"util", "tidyask", "main", "flash", "widget", "note", "qnote", "cards", "onboard"};

// The wanted content of one page. preload and styles are compared in order, so they follow the
// order of the link tags in the document.
struct Page {
  std::string path;
  std::string title;
  std::string body_class;  // empty: the body has no class attribute
  std::string entry;
  std::string early;  // a module of the entry's run by a script of its own ahead of the entry; empty: none
  std::vector<std::string> preload;
  std::vector<std::string> styles;
};

// The main page is the one with an early script: its document must carry two script tags,
// mainlists and then main. An entry is not in its own page's preload list, since its script tag
// loads it.
const std::vector<Page> kPages = {
    {"/index.html", "趣布", "mainwin", "main", "mainlists",
     {"util", "parse", "quick", "md", "notes", "tidyask", "catnew", "official", "mascot", "otp", "sound", "mainlists"},
     {"util", "tidyask", "main"}},
    {"/flash.html", "快捷框", "", "flash", "", {"util", "parse", "quick", "otp", "md", "mascot", "cards"}, {"util", "flash"}},
    {"/widget.html", "趣布桌面组件", "widget", "widget", "", {"util", "md", "mascot", "parse", "quick"}, {"util", "widget"}},
    {"/note.html", "趣布笔记", "", "note", "",
     {"util", "md", "notes", "tidyask", "parse", "catnew", "official"},
     {"util", "tidyask", "note"}},
    {"/qnote.html", "快速记笔记", "", "qnote", "", {"util", "md", "notes", "tidyask"}, {"util", "tidyask", "qnote"}},
    {"/remind.html", "趣布提醒", "cards", "remind", "", {"util", "parse", "mascot", "md", "sound", "cards"}, {"util", "cards"}},
    {"/morning.html", "早上好", "cards", "morning", "", {"util", "mascot", "md", "cards"}, {"util", "cards"}},
    {"/wrap.html", "今天收个尾", "cards", "wrap", "", {"util", "mascot", "cards"}, {"util", "cards"}},
    {"/onboard.html", "趣布", "onboard", "onboard", "", {"util", "mascot", "md", "notes", "official"}, {"util", "onboard"}},
};

const AssetTable& table() {
  static const AssetTable instance;
  return instance;
}

// "/assets/notes-Ab_9-xYz.js" -> {"notes", ".js"}; empty name when the path is not a hashed asset.
std::pair<std::string, std::string> hashed_name(std::string_view path) {
  // The hash is exactly eight characters and may itself contain a hyphen, so the fixed length
  // decides where the name ends. For /assets/quibra-rounded-Ab_9-xYz.woff2 the name is
  // quibra-rounded.
  static const std::regex pattern(R"(^/assets/([a-z]+(?:-[a-z]+)*)-[A-Za-z0-9_-]{8}(\.js|\.css|\.woff2)$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(path.begin(), path.end(), m, pattern)) return {};
  return {m[1].str(), m[2].str()};
}

// Gives an empty string for pages, sheets and the font, which lets callers skip them.
std::string module_of(std::string_view path) {
  auto [name, ext] = hashed_name(path);
  return ext == ".js" ? name : "";
}

std::string sha256_base64(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr), 1);
  // Base64 needs four characters for every three bytes begun, plus the closing NUL: with a maximum
  // of 64 bytes that is 4 * 22 + 1 = 89. The 32 bytes of SHA-256 fill 44 of them.
  unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(written));
}

// Group 0 is the whole match. The iterator refers to text and pattern while it runs; the strings
// returned are copies.
std::vector<std::string> all_matches(const std::string& text, const std::regex& pattern, int group = 1) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[group].str());
  }
  return out;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(AssetTableTest, HoldsTheFortyOneFilesOfThePageFolder) {
  const auto assets = embedded_assets();
  // 9 pages, 22 scripts, 9 style sheets and 1 font make 41. The order by path is checked too.
  ASSERT_EQ(assets.size(), 41u);
  EXPECT_TRUE(std::is_sorted(assets.begin(), assets.end(),
                             [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; }));

  std::set<std::string> pages;
  // Multisets, so that two files of one module with different hashes count twice and fail the
  // comparison; a set would hide the leftover.
  std::multiset<std::string> scripts, sheets, fonts;
  for (const auto& asset : assets) {
    // A path that is not a hashed asset ends up among the pages, where a badly named file makes
    // the comparison fail.
    const auto [name, ext] = hashed_name(asset.path);
    if (ext == ".js") scripts.insert(name);
    else if (ext == ".css") sheets.insert(name);
    else if (ext == ".woff2") fonts.insert(name);
    else pages.insert(std::string(asset.path));
  }
  std::set<std::string> want_pages;
  for (const auto& page : kPages) want_pages.insert(page.path);
  EXPECT_EQ(pages, want_pages);
  std::multiset<std::string> want_scripts;
  for (const auto& [module, imports] : kImports) want_scripts.insert(module);
  EXPECT_EQ(scripts, want_scripts);
  EXPECT_EQ(sheets, std::multiset<std::string>(kStyles.begin(), kStyles.end()));
  EXPECT_EQ(fonts, std::multiset<std::string>{"quibra-rounded"});
}

TEST(AssetTableTest, ContentTypeFollowsTheExtension) {
  const std::map<std::string, std::string> by_ext = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
  };
  for (const auto& asset : embedded_assets()) {
    const std::string ext = fs::path(asset.path).extension().string();
    ASSERT_TRUE(by_ext.contains(ext)) << asset.path;
    EXPECT_EQ(asset.content_type, by_ext.at(ext)) << asset.path;
    const ServedAsset* served = table().find(asset.path);
    ASSERT_NE(served, nullptr) << asset.path;
    EXPECT_EQ(served->is_page, ext == ".html") << asset.path;
    EXPECT_EQ(served->content_type, asset.content_type);
    EXPECT_EQ(served->path, asset.path);
  }
}

TEST(AssetTableTest, EveryEntryDecompressesToItsSize) {
  EXPECT_EQ(table().failure(), "");
  for (const auto& asset : embedded_assets()) {
    const auto body = decompress_brotli(asset.brotli);
    ASSERT_TRUE(body.has_value()) << asset.path << ": " << body.error();
    EXPECT_EQ(body->size(), asset.size) << asset.path;
    EXPECT_TRUE(table().find(asset.path)->body == *body) << asset.path;
  }
}

TEST(AssetTableTest, FontIsStoredInUncompressedMetaBlocksThatTheDecoderReads) {
  const auto font = std::find_if(embedded_assets().begin(), embedded_assets().end(),
                                 [](const EmbeddedAsset& a) { return a.path.ends_with(".woff2"); });
  ASSERT_NE(font, embedded_assets().end());
  // Each meta-block of at most 64 KiB costs a 3-byte header; the empty last block one byte.
  const std::size_t blocks = (font->size + 65535) / 65536;
  // Adding 65535 rounds the block count up. A font of 100000 bytes takes 2 blocks, so its stream
  // is 100000 + 3 * 2 + 1 = 100007 bytes.
  EXPECT_EQ(font->brotli.size(), font->size + 3 * blocks + 1);
  const auto body = decompress_brotli(font->brotli);
  ASSERT_TRUE(body.has_value()) << body.error();
  // The path is derived from this source file, so the test needs the source tree at run time.
  const std::string committed =
      read_file(fs::path(__FILE__).parent_path() / "../../../apps/desktop/web/fonts/quibra-rounded.woff2");
  ASSERT_FALSE(committed.empty());
  EXPECT_TRUE(*body == committed) << "the embedded font differs from apps/desktop/web/fonts/quibra-rounded.woff2";
  EXPECT_TRUE(body->starts_with("wOF2"));
}

TEST(AssetTableTest, TextFilesAreCompressed) {
  // Sums over the text files, so a small one may shrink by less than half as long as the total
  // does not. The font is left out because it is stored uncompressed.
  std::size_t stored = 0, plain = 0;
  for (const auto& asset : embedded_assets()) {
    if (asset.path.ends_with(".woff2")) continue;
    stored += asset.brotli.size();
    plain += asset.size;
  }
  EXPECT_LT(stored * 2, plain);
}

TEST(DecompressBrotliTest, RejectsBrokenStreams) {
  const auto index = std::find_if(embedded_assets().begin(), embedded_assets().end(),
                                  [](const EmbeddedAsset& a) { return a.path == "/index.html"; });
  ASSERT_NE(index, embedded_assets().end());
  const std::string good(reinterpret_cast<const char*>(index->brotli.data()), index->brotli.size());
  // The whole stream must decode first; otherwise the failures below would prove nothing about the
  // damage.
  ASSERT_TRUE(decompress_brotli(bytes_of(good)).has_value());

  // A decoder that stops at the end of the stream would accept the trailing byte, so leftover
  // input has to count as an error, as does a stream that ends early.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty input", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"last byte missing", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + "x"},
      {"not brotli", "<!doctype html>"},
  };
  for (const auto& [name, stream] : cases) {
    const auto result = decompress_brotli(bytes_of(stream));
    EXPECT_FALSE(result.has_value()) << name;
    if (!result) {
      EXPECT_FALSE(result.error().empty()) << name;
    }
  }
}

TEST(AssetTableTest, LeavesOutAndNamesEntriesThatDoNotDecompress) {
  const auto real = embedded_assets();
  const auto index = std::find_if(real.begin(), real.end(), [](const EmbeddedAsset& a) { return a.path == "/index.html"; });
  ASSERT_NE(index, real.end());
  const unsigned char junk[] = {0x1b, 0x00, 0x00, 0xff};
  // One entry has a stream that decodes but a declared size one byte too large, one has a stream
  // that does not decode, and one is intact. The first shows that the size is compared, not just
  // the stream decoded.
  const std::vector<EmbeddedAsset> assets = {
      {"/wrong-size.html", "text/html; charset=utf-8", index->brotli, index->size + 1},
      {"/junk.js", "text/javascript; charset=utf-8", junk, 10},
      *index,
  };
  const AssetTable broken(assets);
  // Both names must appear, so the table has to go on after the first bad entry and collect them.
  EXPECT_NE(broken.failure().find("/junk.js"), std::string::npos) << broken.failure();
  EXPECT_NE(broken.failure().find("/wrong-size.html"), std::string::npos) << broken.failure();
  EXPECT_EQ(broken.find("/junk.js"), nullptr);
  EXPECT_EQ(broken.find("/wrong-size.html"), nullptr);
  ASSERT_NE(broken.find("/index.html"), nullptr);
  EXPECT_EQ(broken.route("/junk.js").path, "/index.html");
}

TEST(AssetTableTest, UnsortedInputIsServedByPath) {
  // The embedded entries are sorted by path; reversing them shows that lookup does not depend on
  // the order given.
  std::vector<EmbeddedAsset> reversed(embedded_assets().rbegin(), embedded_assets().rend());
  const AssetTable shuffled(reversed);
  EXPECT_EQ(shuffled.failure(), "");
  for (const auto& asset : embedded_assets()) {
    const ServedAsset* served = shuffled.find(asset.path);
    ASSERT_NE(served, nullptr) << asset.path;
    EXPECT_TRUE(served->body == table().find(asset.path)->body) << asset.path;
  }
}

TEST(AssetTableTest, ScriptHashesAreTheSha256OfEachScript) {
  std::vector<std::string> expected;
  for (const auto& asset : embedded_assets()) {
    if (!asset.path.ends_with(".js")) continue;
    // Hashes the decompressed text, which is what a browser hashes, and wraps it in the quoted
    // form that a Content-Security-Policy source list uses.
    expected.push_back("'sha256-" + sha256_base64(table().find(asset.path)->body) + "'");
  }
  // script_hashes has to return its list sorted as text, since the vectors are compared by
  // position.
  std::sort(expected.begin(), expected.end());
  const auto hashes = script_hashes();
  ASSERT_EQ(hashes.size(), 22u);
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
}

TEST(AssetTableTest, NoPageHasInlineHashes) {
  std::vector<std::string> pages;
  for (const auto& page : page_hashes()) {
    pages.emplace_back(page.page);
    EXPECT_TRUE(page.hashes.empty()) << page.page;
  }
  std::vector<std::string> expected;
  for (const auto& page : kPages) expected.push_back(page.path);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pages, expected);
}

TEST(AssetTableTest, FindTakesExactPathsOnly) {
  EXPECT_NE(table().find("/flash.html"), nullptr);
  // find takes the path as it is: nothing is added, cut off or folded, and there is no default
  // page, unlike with route.
  for (const std::string_view path : {"/flash", "flash.html", "/flash.html?x=1", "/FLASH.HTML", "", "/"}) {
    EXPECT_EQ(table().find(path), nullptr) << path;
  }
}

TEST(AssetTableTest, RoutesRequestPaths) {
  std::string util_js;
  for (const auto& asset : embedded_assets()) {
    if (module_of(asset.path) == "util") util_js = std::string(asset.path);
  }
  ASSERT_FALSE(util_js.empty());
  std::string util_js_encoded = util_js;
  // %75 is u and %2D is the hyphen, so this path equals util_js only once it is decoded.
  util_js_encoded.replace(util_js_encoded.find("util-"), 5, "%75til%2D");

  // The query and fragment are cut off, escapes are decoded, a bare page name gets .html, and what
  // still matches nothing gives the main page. /note?id=7#top becomes /note and then /note.html.
  // An unknown script path also gets the main page, and so does the invalid escape %zz.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/flash", "/flash.html"},
      {"/flash/", "/flash.html"},
      {"/flash.html#open", "/flash.html"},
      {"/note.html?id=7", "/note.html"},
      {"/note?id=7#top", "/note.html"},
      {"/nope", "/index.html"},
      {"/assets/nope.js", "/index.html"},
      {"/%66lash.html", "/flash.html"},
      {"/%72emind", "/remind.html"},
      {"/%zz", "/index.html"},
      {"/?t=abc", "/index.html"},
      {util_js, util_js},
      {util_js_encoded, util_js},
      {util_js + "?t=abc", util_js},
  };
  for (const auto& [request, served] : cases) {
    const ServedAsset asset = table().route(request);
    EXPECT_EQ(asset.path, served) << "request " << request;
    EXPECT_TRUE(asset.body == table().find(served)->body) << "request " << request;
    EXPECT_EQ(asset.is_page, served.ends_with(".html")) << "request " << request;
  }
}

// The pages as served: the document, its title and body class, the font's preload before the style sheets, the
// style sheets and module preloads in their order, one module script for the entry (after the early module's, on the
// main page), and nothing inline.
TEST(AssetTableTest, PagesLoadTheirModulesAndSheetsInOrder) {
  static const std::regex title(R"(<title>([^<]*)</title>)");
  static const std::regex body(R"re(<body( class="([^"]*)")?>)re");
  static const std::regex preload(R"re(<link rel="modulepreload" href="([^"]+)">)re");
  static const std::regex sheet(R"re(<link rel="stylesheet" href="([^"]+)">)re");
  static const std::regex script(R"re(<script\b([^>]*)>([\s\S]*?)</script>)re");
  static const std::regex links(R"(<link\b)");
  static const std::regex font(R"re(<link rel="preload" href="([^"]+)" as="font" type="font/woff2" crossorigin>)re");

  for (const auto& page : kPages) {
    SCOPED_TRACE(page.path);
    const ServedAsset* served = table().find(page.path);
    ASSERT_NE(served, nullptr);
    const std::string html(served->body);

    EXPECT_TRUE(html.starts_with("<!doctype html>"));
    EXPECT_NE(html.find(R"(<html lang="zh-CN">)"), std::string::npos);
    EXPECT_NE(html.find(R"(<meta charset="utf-8">)"), std::string::npos);
    EXPECT_NE(html.find(R"(<meta name="viewport" content="width=device-width, initial-scale=1">)"), std::string::npos);
    EXPECT_EQ(html.find("<style"), std::string::npos);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(html, m, title));
    EXPECT_EQ(m[1].str(), page.title);
    ASSERT_TRUE(std::regex_search(html, m, body));
    // matched tells a body without a class attribute from one with an empty attribute; both give
    // an empty m[2].
    EXPECT_EQ(m[1].matched, !page.body_class.empty());
    EXPECT_EQ(m[2].str(), page.body_class);

    std::vector<std::string> preloaded;
    for (const auto& href : all_matches(html, preload)) {
      ASSERT_NE(table().find(href), nullptr) << href;
      preloaded.push_back(module_of(href));
    }
    EXPECT_EQ(preloaded, page.preload);

    std::vector<std::string> sheets;
    for (const auto& href : all_matches(html, sheet)) {
      ASSERT_NE(table().find(href), nullptr) << href;
      const auto [name, ext] = hashed_name(href);
      EXPECT_EQ(ext, ".css") << href;
      sheets.push_back(name);
    }
    EXPECT_EQ(sheets, page.styles);

    const auto fonts = all_matches(html, font);
    ASSERT_EQ(fonts.size(), 1u);
    ASSERT_NE(table().find(fonts[0]), nullptr) << fonts[0];
    EXPECT_TRUE(fonts[0].ends_with(".woff2")) << fonts[0];
    // The quote before preload keeps this search from finding modulepreload.
    EXPECT_LT(html.find(R"(rel="preload")"), html.find(R"(rel="stylesheet")"));
    // The extra 1 is the font's link. A link of another kind, or one whose attributes are written
    // differently, makes the counts differ.
    EXPECT_EQ(all_matches(html, links, 0).size(), preloaded.size() + sheets.size() + 1);

    // The early module's script, where the page has one, then the entry's.
    const auto scripts = all_matches(html, script, 0);
    std::vector<std::string> wanted_scripts;
    if (!page.early.empty()) wanted_scripts.push_back(page.early);
    wanted_scripts.push_back(page.entry);
    ASSERT_EQ(scripts.size(), wanted_scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      // Anchored at both ends with nothing between the tags, so inline code or a further attribute
      // fails.
      ASSERT_TRUE(std::regex_search(scripts[i], m, std::regex(R"re(^<script type="module" src="([^"]+)"></script>$)re")));
      ASSERT_NE(table().find(m[1].str()), nullptr);
      EXPECT_EQ(module_of(m[1].str()), wanted_scripts[i]);
    }
    // The preloads come before the script that needs them.
    EXPECT_LT(html.rfind("modulepreload"), html.find("<script"));
  }
}

TEST(AssetTableTest, ScriptsImportExactlyTheirModules) {
  // Covers both from "./x.js" and the bare import "./x.js"; the space before the quote may be
  // missing, as in minified text. The group holds the hashed file name.
  static const std::regex static_import(R"re((?:\bfrom|\bimport)\s*"\./([^"]+)")re");
  static const std::regex dynamic_import(R"(\bimport\s*\()");
  std::set<std::string> seen;
  for (const auto& asset : embedded_assets()) {
    const std::string module = module_of(asset.path);
    if (module.empty()) continue;
    SCOPED_TRACE(asset.path);
    const std::string js(table().find(asset.path)->body);
    std::set<std::string> imported;
    for (const auto& file : all_matches(js, static_import)) {
      const std::string target = "/assets/" + file;
      ASSERT_NE(table().find(target), nullptr) << target;
      imported.insert(module_of(target));
    }
    ASSERT_TRUE(kImports.contains(module));
    EXPECT_EQ(imported, kImports.at(module));
    EXPECT_FALSE(std::regex_search(js, dynamic_import));
    seen.insert(module);
  }
  // Each module seen is a key of kImports, so equal counts mean that no listed module lacks its
  // file.
  EXPECT_EQ(seen.size(), kImports.size());
}

TEST(AssetTableTest, UtilSheetDeclaresTheEmbeddedFont) {
  std::string util_css, font;
  for (const auto& asset : embedded_assets()) {
    const auto [name, ext] = hashed_name(asset.path);
    // The script module has the name util too, so the extension must be checked as well.
    if (name == "util" && ext == ".css") util_css = std::string(table().find(asset.path)->body);
    if (ext == ".woff2") font = std::string(asset.path);
  }
  ASSERT_FALSE(util_css.empty());
  static const std::regex face(R"(@font-face\s*\{([^}]*)\})");
  std::smatch m;
  // regex_search takes the first @font-face block, so the font's rules have to be there. The
  // checks below compare exact text, including the space after the colon.
  ASSERT_TRUE(std::regex_search(util_css, m, face));
  const std::string rules = m[1].str();
  EXPECT_NE(rules.find(R"(font-family: "Quibra Rounded")"), std::string::npos) << rules;
  EXPECT_NE(rules.find("font-weight: 400 700"), std::string::npos) << rules;
  EXPECT_NE(rules.find("font-display: block"), std::string::npos) << rules;
  // The address must be the hashed path of the embedded font, so a font stored under a new hash
  // needs a sheet that names the new path.
  EXPECT_NE(rules.find("url(\"" + font + "\") format(\"woff2\")"), std::string::npos) << rules;
}

}  // namespace
}  // namespace quibra
