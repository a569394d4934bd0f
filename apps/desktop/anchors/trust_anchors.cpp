#include "anchors/trust_anchors.h"

namespace quibra {

#ifdef QUIBRA_TEST_ANCHORS

std::string_view update_public_key_text() {
  return "# 趣布 update signing key (test key: its secret half is part of the tests)\n"
         "# minisign public key 5FD8BEEBF53572F8\n"
         "RWT4cjX1677YXy4clwOe8C/Kd3AUljpeY38ABKPWeV1ADGD6AwGifwYd\n";
}

std::string_view product_site() { return "https://localhost"; }

bool test_anchors() { return true; }

#else

std::string_view update_public_key_text() {
  return "# 趣布 update signing key\n"
         "# minisign public key 965C37041A925A9D\n"
         "RWSdWpIaBDdclus7FNJSYLR7HQwn4JYGjEl8+R644E6rlwxutJSpPP3U\n";
}

// No update site is published yet: a name under .invalid never resolves, so the check fails plainly instead of
// asking a server nobody here runs. The publisher sets the real site together with its signing key.
std::string_view product_site() { return "https://updates.quibra.invalid"; }

bool test_anchors() { return false; }

#endif

}  // namespace quibra
