#include "anchors/trust_anchors.h"

namespace quibra {

#ifdef QUIBRA_TEST_ANCHORS

std::string_view update_public_key_text() {
  return "# 趣布 update signing key (test key: its secret half is part of the tests)\n"
         "# minisign public key 5FD8BEEBF53572F8\n"
         "RWT4cjX1677YXy4clwOe8C/Kd3AUljpeY38ABKPWeV1ADGD6AwGifwYd\n";
}

std::string_view product_site() { return "https://localhost"; }

std::string_view sync_root_certificates() {
  return R"PEM(-----BEGIN CERTIFICATE-----
MIIBmTCCAT+gAwIBAgIUCsXhY8edRQAJWpE/IuA7hXdRhoQwCgYIKoZIzj0EAwIw
GTEXMBUGA1UEAwwOcXVpYnJhIHRlc3QgQ0EwIBcNMjYxMjE0MTUzMjU1WhgPMjEy
NjExMjAxNTMyNTVaMBkxFzAVBgNVBAMMDnF1aWJyYSB0ZXN0IENBMFkwEwYHKoZI
zj0CAQYIKoZIzj0DAQcDQgAE1WNgUh4V17FLsB03tEnlzJqs7F2f8JdGG7lhc2H0
++H+Uz5XG2ALe8pCz8ruWqdDh+mnkvarfKGsiUYK1DGENKNjMGEwHQYDVR0OBBYE
FBlS9E15N9SpfBMsS/TRec3Iyn2cMB8GA1UdIwQYMBaAFBlS9E15N9SpfBMsS/TR
ec3Iyn2cMA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgEGMAoGCCqGSM49
BAMCA0gAMEUCIQCExfeH3j+pFjU8ScSLCMgks4uAHYtNxgFQObG4S54xVgIgFSIU
FschN04tZ00zPBn6feoakGmYQaXxTorLWkMDwqY=
-----END CERTIFICATE-----
)PEM";
}

std::string_view hosted_sync_host() { return "localhost"; }

std::string_view hosted_sync_key() { return "MLXpmESb-M1rAQA3cvKMjPHLaoo2jJ_4YxzPBcq_NQk"; }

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

std::string_view sync_root_certificates() {
  return
#include "sync_roots.inc"
      ;
}

// No hosted service is published yet: like the site, a name under .invalid (15 characters) that never resolves.
std::string_view hosted_sync_host() { return "sync.qb.invalid"; }

// Set together with the host name when the hosted service is published.
std::string_view hosted_sync_key() { return ""; }

bool test_anchors() { return false; }

#endif

}  // namespace quibra
