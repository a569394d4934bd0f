/*
 * Checks that an installer is accepted only with a minisign signature that fits the data, the key
 * and the expected version. The signatures are made while the tests run, by helpers that call the
 * minisign program with the test keys. verify_installer has two error texts: one for a download
 * that does not fit, and one for a public key that cannot be read.
 */
#include "update/signature.h"

#include <gtest/gtest.h>

#include "anchors/trust_anchors.h"
#include "update/signing.h"

namespace quibra {
namespace {

using testing::minisign_b64;
using testing::minisign_file;
using testing::base64_of;

const std::string kData = "the installer's bytes\n";

TEST(UpdateSignature, TheTestBuildCarriesTheTestKeyLine) {
  // The tests below sign with test.key, so they make sense only in a build that carries its public
  // half.
  ASSERT_TRUE(test_anchors());
  EXPECT_EQ(update_public_key(), "RWT4cjX1677YXy4clwOe8C/Kd3AUljpeY38ABKPWeV1ADGD6AwGifwYd");
}

TEST(UpdateSignature, KeyLineSkipsCommentsOfBothKinds) {
  // A minisign public-key file as written: its "untrusted comment:" line is never the key.
  std::string pub = testing::read_text(testing::fixture_key("test.pub"));
  EXPECT_EQ(key_line_of(pub), update_public_key());
  // The first line that is neither blank nor a comment is taken, without the spaces around it; the
  // second key line is ignored.
  EXPECT_EQ(key_line_of("\n  # c\n\n   RWTabc  \nRWTdef\n"), "RWTabc");
  EXPECT_EQ(key_line_of("# only comments\n"), "");
}

TEST(UpdateSignature, AcceptsAPrehashedSignatureNamingTheVersion) {
  EXPECT_TRUE(verify_installer(update_public_key(), kData, minisign_b64(kData, "version:1.0.16"), "1.0.16"));
  // Other fields around the version; white space around the base64 text.
  EXPECT_TRUE(verify_installer(update_public_key(), kData,
                               "  \n" + minisign_b64(kData, "timestamp:1\tversion:1.0.16\tfile:x") + "\n ",
                               "1.0.16"));
}

TEST(UpdateSignature, RefusesEveryWrongSignature) {
  const std::string good = minisign_b64(kData, "version:1.0.16");
  std::string tampered_comment = minisign_file(kData, "version:1.0.16");
  // The new text has the same 14 characters in length, so only the version differs. Its row below
  // asks for 1.0.17, which the changed comment names, so the refusal must come from the signature
  // over the trusted comment.
  tampered_comment.replace(tampered_comment.find("version:1.0.16"), 14, "version:1.0.17");
  // Each row departs from a good call in one respect, so that no other check can hide a missing
  // one. They all give the same message, whatever the reason.
  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    std::string version;
  } cases[] = {
      {"other data", kData + "x", good, "1.0.16"},
      {"an older release replayed", kData, minisign_b64(kData, "version:1.0.14"), "1.0.16"},
      {"a longer version field", kData, minisign_b64(kData, "version:1.0.16x"), "1.0.16"},
      {"the first version field decides", kData, minisign_b64(kData, "version:1.0.15\tversion:1.0.16"), "1.0.16"},
      {"no version field", kData, minisign_b64(kData, "timestamp:1"), "1.0.16"},
      {"another key", kData, minisign_b64(kData, "version:1.0.16", "other.key"), "1.0.16"},
      {"legacy form, valid", kData, minisign_b64(kData, "version:1.0.16", "test.key", true), "1.0.16"},
      {"the file itself, not base64", kData, minisign_file(kData, "version:1.0.16"), "1.0.16"},
      {"trusted comment changed", kData, base64_of(tampered_comment), "1.0.17"},
      {"not base64 throughout", kData, good + "!", "1.0.16"},
      {"empty", kData, "", "1.0.16"},
  };
  for (const auto& c : cases) {
    auto verified = verify_installer(update_public_key(), c.data, c.signature, c.version);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), "下载的文件不对，没有安装") << c.what;
  }
}

TEST(UpdateSignature, AnUnreadableKeyIsTheProgramsFault) {
  const std::string sig = minisign_b64(kData, "version:1.0.16");
  // The signature is good, so only the key can fail. A minisign key is 42 bytes starting with
  // "Ed": the 42 letters X have the right length but the wrong start, and "Ed" with 39 more bytes
  // is 41, one too short.
  for (std::string key : std::vector<std::string>{"", "not base64!", "untrusted comment: minisign public key 5FD8BEEBF53572F8",
                          base64_of(std::string(42, 'X')), base64_of("Ed" + std::string(39, 'k'))}) {
    auto verified = verify_installer(key, kData, sig, "1.0.16");
    ASSERT_FALSE(verified) << key;
    EXPECT_EQ(verified.error(), "程序里的公钥坏了") << key;
  }
}

}  // namespace
}  // namespace quibra
