// A start on a machine whose TLS library refuses the program's TLS client configuration (here: an OpenSSL
// configuration that leaves it no algorithms): the message is shown in a dialog, as for a missing browser, and
// printed on standard error, and the program ends before anything of it starts: no window, no browser, no data
// folder. zenity is a stand-in that records what it was asked to show.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/run_program.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

TEST(NoTls, TheMessageIsShownInADialogBeforeAnyWindow) {
  testing::TempFolder folder{"quibra-notls"};
  const fs::path bin = folder.path / "bin";
  testing::write_text(bin / "zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RECORD\"\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  // Only OpenSSL's null provider: the library has no ciphers for any TLS context.
  const fs::path config = folder.path / "openssl.cnf";
  testing::write_text(config, "openssl_conf = openssl_init\n\n[openssl_init]\nproviders = provider_sect\n\n"
                              "[provider_sect]\nnull = null_sect\n\n[null_sect]\nactivate = 1\n");
  const fs::path home = folder.path / "home";
  fs::create_directories(home);
  const fs::path record = folder.path / "zenity-args";
  const fs::path err = folder.path / "stderr";
  // A display is named (none is needed: the program ends before it would connect).
  const std::string script =
      "exec env -i HOME=\"$1\" XDG_DATA_HOME=\"$1/data\" XDG_RUNTIME_DIR=\"$1/run\" PATH=\"$2:/usr/bin:/bin\" "
      "DISPLAY=:77 RECORD=\"$3\" OPENSSL_CONF=\"$4\" \"$5\" 2>\"$6\"";
  auto ran = run_program({"sh", "-c", script, "sh", home.string(), bin.string(), record.string(), config.string(),
                          std::string(QUIBRA_BINARY), err.string()});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 1);
  const std::string printed = testing::read_text(err);
  EXPECT_TRUE(printed.starts_with("趣布：启动不了\n\n趣布没能准备好加密连接（TLS）：")) << printed;
  const std::string asked = testing::read_text(record);
  EXPECT_TRUE(asked.starts_with("--error\n")) << asked;
  EXPECT_NE(asked.find("--title=趣布：启动不了\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("--text=趣布没能准备好加密连接（TLS）："), std::string::npos) << asked;
  // Nothing of the program started before the message: no data folder, no runtime folder (the guard, the host).
  EXPECT_FALSE(fs::exists(home / "data" / "app.quibra"));
  EXPECT_FALSE(fs::exists(home / "run" / "quibra"));
}

}  // namespace
}  // namespace quibra
