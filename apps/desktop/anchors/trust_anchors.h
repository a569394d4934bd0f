// What the program trusts without asking: the public half of the update signing key, the product site, the roots
// the sync link's TLS accepts and the hosted sync service's host name.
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

// The certificate authorities the sync link's TLS trusts, as PEM blocks: Debian's public web roots
// (ca-certificates), read when the build is configured, in `quibra`; the tests' own authority
// (tests/sync/fixtures/tls/test-ca.pem) in `quibra-test`. The system's store is never consulted at run time.
std::string_view sync_root_certificates();

// The hosted sync service's host name: 15 characters in `quibra` (compared ignoring ASCII case), `localhost` in
// `quibra-test`.
std::string_view hosted_sync_host();

// The hosted sync service's static X25519 public key for the Noise handshake, 43 characters of URL-safe base64
// without padding. In `quibra` it is empty: no hosted service is published yet, and the hosted-space commands say
// so. In `quibra-test` it is the public half of tests/sync/fixtures/hosted/server.key.
std::string_view hosted_sync_key();

// True in the build with the test values.
bool test_anchors();

}  // namespace quibra
