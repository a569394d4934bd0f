// The test build's sync trust anchors: exactly the tests' own certificate authority, and a hosted host name that
// is a loopback name.
#include "anchors/trust_anchors.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(TrustAnchors, TheTestBuildTrustsOnlyTheTestCertificateAuthority) {
  ASSERT_TRUE(test_anchors());
  std::string_view pem = sync_root_certificates();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::vector<std::string> subjects;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
    subjects.emplace_back(name);
    X509_free(cert);
  }
  BIO_free(bio);
  ASSERT_EQ(subjects.size(), 1u);
  EXPECT_EQ(subjects[0], "/CN=quibra test CA");

  std::ifstream fixture(std::string(QUIBRA_FIXTURES) + "/../sync/fixtures/tls/test-ca.pem");
  std::stringstream text;
  text << fixture.rdbuf();
  EXPECT_EQ(pem, text.str());
  EXPECT_EQ(hosted_sync_host(), "localhost");
}

}  // namespace
}  // namespace quibra
