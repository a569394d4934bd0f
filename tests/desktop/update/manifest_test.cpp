/*
 * Checks how an update manifest becomes a usable UpdateInfo. parse_update_info reads the JSON,
 * normalise_update_info drops unusable addresses and refuses incomplete data, and
 * check_meta_signature decides whether the minimum version and the hash may stay. The last two
 * change the record they are given, so the tests look at its fields after the call. Version texts
 * have a check of their form and a separate comparison.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "update/signature.h"
#include "update/signing.h"

namespace quibra {
namespace {

TEST(UpdateManifest, VersionTexts) {
  // The length limit lies at 20 characters: the last two texts have exactly 20, and the last
  // refused one below has 21.
  for (const char* good : {"1.0.15", "01.2", "7", "1.2.3.4.5.6.7.8.9.10", "12345678901234567890"})
    EXPECT_TRUE(is_valid_version_text(good)) << good;
  for (const char* bad : {"", "1..2", ".1", "1.", "v1.0", "1.0-beta", "1 .0", "123456789012345678901"})
    EXPECT_FALSE(is_valid_version_text(bad)) << bad;
}

// Parts are compared as numbers, so 10 is above 9 and "01" equals "1". A further part makes a
// version newer even when it is 0. A part that is no number, or is too large for 64 bits, does not
// make a version newer.
TEST(UpdateManifest, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"1.0.10", "1.0.9", true}, {"1.0.9", "1.0.10", false}, {"1.0.15.0", "1.0.15", true},
      {"1.0.15", "1.0.15", false}, {"01.2", "1.2", false},    {"+2", "1", true},
      {"1.x", "1.0", false},     {"1.99999999999999999999", "1.0", false}, {"2", "1.9.9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// Only a repeated member that is read counts as an error, so "other" may appear twice. Missing
// notes become an empty text, and a null sha256 is the same as none.
TEST(UpdateManifest, ReadsMembersAndRefusesARepeatedOne) {
  auto info = parse_update_info(
      R"( {"version":"1.0.16","urls":["https://a/x"],"size":5,"signature":"s","other":1,"other":2,"sha256":null} )");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->version, "1.0.16");
  EXPECT_EQ(info->notes, "");
  EXPECT_FALSE(info->sha256);
  for (const char* bad : {
           R"({"version":"1.0.16","version":"1.0.17","urls":[],"size":5,"signature":"s"})",
           R"({"version":"1.0.16","urls":["a"],"size":-1,"signature":"s"})",
           R"({"version":"1.0.16","urls":"a","size":5,"signature":"s"})",
           R"({"urls":["a"],"size":5,"signature":"s"})",
           R"({"version":"1.0.16","urls":["a"],"size":5,"signature":"s"} x)",
           R"([1])",
       })
    EXPECT_FALSE(parse_update_info(bad)) << bad;
}

TEST(UpdateManifest, NormalisingKeepsHttpAddressesAndBoundsTheSize) {
  auto with = [](std::vector<std::string> urls, std::uint64_t size, std::string sig = "s") {
    UpdateInfo info;
    info.version = "1.0.16";
    info.urls = std::move(urls);
    info.size = size;
    info.signature = std::move(sig);
    return info;
  };
  // 314'572'800 bytes is 300 MiB, the largest size accepted; one byte more is refused below. The
  // ftp address is dropped and the others keep their order.
  auto mixed = with({"ftp://a/x", "https://b/x", "http://c/x"}, 314'572'800);
  ASSERT_TRUE(normalise_update_info(mixed));
  EXPECT_EQ(mixed.urls, (std::vector<std::string>{"https://b/x", "http://c/x"}));
  const std::string incomplete = "官网上的版本信息不完整，过会儿再试";
  // Each record has a single fault: no http or https address, size zero, one byte too many, or a
  // signature of white space only.
  for (auto info : {with({"ftp://a/x"}, 5), with({"https://a"}, 0), with({"https://a"}, 314'572'801),
                    with({"https://a"}, 5, " \n")}) {
    auto r = normalise_update_info(info);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), incomplete);
  }
  // A blank minimum version counts as not given and is cleared, while a malformed one refuses the
  // whole record with its own message.
  auto blank_min = with({"https://a"}, 5);
  blank_min.min_version = "  ";
  ASSERT_TRUE(normalise_update_info(blank_min));
  EXPECT_FALSE(blank_min.min_version);
  auto bad_min = with({"https://a"}, 5);
  bad_min.min_version = "1.x";
  EXPECT_EQ(normalise_update_info(bad_min).error(), "官网上的版本号不对，过会儿再试");
}

TEST(UpdateManifest, MinimumVersionAndHashOnlyUnderAValidMetaSignature) {
  UpdateInfo info;
  info.version = "1.0.16";
  info.min_version = "1.0.15";
  info.sha256 = std::string(64, 'a');
  // The signature is made over exactly these bytes, so the order of the lines and the last newline
  // are part of the format.
  EXPECT_EQ(update_meta_text(info),
            "quibra-update-meta-v1\nversion:1.0.16\nmin_version:1.0.15\nsha256:" + std::string(64, 'a') + "\n");
  EXPECT_EQ(kUpdateMetaLabel.size(), 21u);

  auto signed_info = info;
  signed_info.meta_signature = testing::minisign_b64(update_meta_text(info), "version:1.0.16");
  // The result tests true when the signature is refused, so false here means that both fields were
  // accepted and kept.
  EXPECT_FALSE(check_meta_signature(signed_info, update_public_key()));
  EXPECT_EQ(signed_info.min_version, "1.0.15");
  EXPECT_TRUE(signed_info.sha256);

  // Signed over another minimum version; signed with another key; no signature at all.
  auto other = info;
  other.min_version = "1.0.10";
  // The first signature is genuine but covers the text with 1.0.10, so it does not fit this
  // record. In all three cases the record stays, without its minimum version and hash.
  for (auto meta : {std::optional(testing::minisign_b64(update_meta_text(other), "version:1.0.16")),
                    std::optional(testing::minisign_b64(update_meta_text(info), "version:1.0.16", "other.key")),
                    std::optional<std::string>()}) {
    auto unsigned_info = info;
    unsigned_info.meta_signature = meta;
    EXPECT_TRUE(check_meta_signature(unsigned_info, update_public_key()));
    EXPECT_FALSE(unsigned_info.min_version);
    EXPECT_FALSE(unsigned_info.sha256);
  }
}

}  // namespace
}  // namespace quibra
