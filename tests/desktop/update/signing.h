// Signatures for the update tests, made at test time by Debian's `minisign` with the test keys beside the tests
// (fixtures/test.key is the secret half of the key built into quibra-test; fixtures/other.key is a stranger's).
#pragma once

#include <sodium.h>

#include <stdexcept>
#include <string>

#include "platform/run_program.h"
#include "support/temp_folder.h"

namespace quibra::testing {

inline std::string fixture_key(const std::string& name) {
  return std::string(QUIBRA_FIXTURES) + "/update/fixtures/" + name;
}

inline std::string base64_of(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// The whole minisign signature file over `data` with this trusted comment (the prehashed form unless `legacy`).
inline std::string minisign_file(const std::string& data, const std::string& trusted_comment,
                                 const std::string& key = "test.key", bool legacy = false) {
  TempFolder dir("quibra-sign");
  write_text(dir.path / "data", data);
  std::vector<std::string> argv = {"minisign", "-S", "-s", fixture_key(key), "-m", (dir.path / "data").string(),
                                   "-x", (dir.path / "data.sig").string(), "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  auto ran = run_program(argv);
  if (!ran || ran->exit_code != 0) throw std::runtime_error("minisign could not sign");
  return read_text(dir.path / "data.sig");
}

// `minisign_file` as the manifest carries it: standard base64 of the file.
inline std::string minisign_b64(const std::string& data, const std::string& trusted_comment,
                                const std::string& key = "test.key", bool legacy = false) {
  return base64_of(minisign_file(data, trusted_comment, key, legacy));
}

}  // namespace quibra::testing
