// Two-factor codes: `list_otps` with 200 entries through the host (target: median at most 2 ms), and the backup
// export of the same 200 entries through the host beside the key derivation alone, which takes most of it.
// Prints median and p99.
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/password_box.h"
#include "otp/totp.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

#include "../support/bench_support.h"

namespace {

using quibra::bench::measure;
using quibra::bench::percentile;
using quibra::bench::report;
using json = nlohmann::json;

constexpr int kEntries = 200;

}  // namespace

int main() {
  quibra::testing::TempFolder home("quibra-bench-otp");
  // The backup targets further down lie in this folder, so it has to exist before the first
  // export.
  std::filesystem::create_directories(home.path / "Documents");
  quibra::testing::RunningApp app({}, home.path);
  if (!app.open("main")) return 1;
  app.control("clock", R"({"now":"2026-12-14 09:00:00"})");

  json items = json::array();
  for (int i = 0; i < kEntries; ++i) {
    std::string key(10, '\0');
    // Since 31 is odd, i * 31 differs modulo 256 for every i below 256, so no two of the 200 keys
    // are equal. Entry 0 gets the bytes 1, 8, 15 and so on up to 64.
    for (int b = 0; b < 10; ++b) key[static_cast<std::size_t>(b)] = static_cast<char>(i * 31 + b * 7 + 1);
    // The remainders mix the settings: entry 0 has 8 digits, 60 s and SHA1, entry 1 has 6 digits,
    // 30 s and SHA256.
    items.push_back({{"name", "服务 " + std::to_string(i)},
                     {"acct", "user" + std::to_string(i) + "@example.com"},
                     {"secret", quibra::base32_encode(key)},
                     {"digits", i % 3 == 0 ? 8 : 6},
                     {"period", i % 5 == 0 ? 60 : 30},
                     {"algo", i % 2 == 0 ? "SHA1" : "SHA256"}});
  }
  auto [status, added] = app.call("main", "add_otps", json{{"items", items}}.dump());
  if (status != 200 || added["ids"].size() != kEntries) {
    std::fprintf(stderr, "adding the entries failed: %s\n", added.dump().c_str());
    return 1;
  }

  quibra::bench::HttpConnection connection(app.port());
  const std::string token = app.token_of("main");
  std::string body;
  auto list = measure(300, [&](int) { return connection.call(token, "list_otps", "{}", body) == 200; });
  if (list.empty()) return 1;
  report("list_otps via host (200 entries)", list);
  // The samples are in microseconds, so 2000 is the 2 ms target. A miss is only printed and leaves
  // the exit code at 0.
  std::printf("%-52s %s (target: median <= 2000 us)\n", "", percentile(list, 0.5) <= 2000 ? "met" : "NOT MET");

  // Uses the same password as the export below, so that the two medians can be compared.
  auto derive = measure(5, [&](int) {
    return quibra::derive_password_key("a password of 20 chars", "0123456789abcdef").has_value();
  });
  report("Argon2id key derivation alone (64 MiB, 3 passes)", derive);

  auto backup = measure(5, [&](int i) {
    // The index in the name keeps a file from another round from satisfying the exists() check.
    // The path is handed over before the export call, whose request carries only the password;
    // this control call is part of the measured time.
    auto target = home.path / "Documents" / ("b" + std::to_string(i) + ".qb2fa");
    app.control("pick", json{{"save", target.string()}}.dump());
    return connection.call(token, "otp_backup_export", R"({"password":"a password of 20 chars"})", body) == 200 &&
           std::filesystem::exists(target);
  });
  if (backup.empty()) return 1;
  report("otp_backup_export via host (200 entries)", backup);
  std::printf("%-52s key derivation %.0f%% of the median\n", "",
              100.0 * percentile(derive, 0.5) / percentile(backup, 0.5));
  return 0;
}
