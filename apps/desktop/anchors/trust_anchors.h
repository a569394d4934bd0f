// What the program trusts without asking: the public half of the update signing key and the product site.
//
// One source file holds both sets of values and is compiled twice: into `quibra` with the publisher's own values,
// and into `quibra-test` (and the unit tests) with test values (a test minisign key whose secret half lives
// beside the tests, and a site on `localhost`). Nothing else differs between the two programs, and `quibra` has no
// way to change these values at run time.
//
// Thread-safety: constants; any thread.
#pragma once

#include <string_view>

namespace quibra {

// The built-in public-key text: comment lines beginning with "#" and one minisign key line (base64 of the
// algorithm tag "Ed", an 8-byte key id and the 32-byte Ed25519 public key).
std::string_view update_public_key_text();

// The product site over HTTPS, without a trailing "/": the update manifest is "{site}/update.json", the terms
// feed "{site}/terms.json".
std::string_view product_site();

// True in the build with the test values.
bool test_anchors();

}  // namespace quibra
