// quibra-server: the sync server a user runs for their own computers.
//
//   quibra-server serve  [--data DIR] [--listen ADDRESS] [--port N] [--public-host HOST] [--wait-seconds N]
//                        [--tls-port N --cert PEM --key PEM] [--hosted] [--test-hooks [--handshake-ms N] [--idle-ms N]]
//   quibra-server invite [--new-space] [--data DIR] [--host HOST] [--port N]
//   quibra-server backup --to FILE [--data DIR]       a consistent copy, also of a running server
//   quibra-server restore --from FILE [--data DIR]    the server stopped; the store gets a new epoch
//
// The data folder (default $XDG_DATA_HOME/quibra-server, else ~/.local/share/quibra-server) holds the static key
// (server.key, mode 0600) and the store (server.db). `invite` prints a pairing line on standard output and nowhere
// else: the line lets a computer in. `--hosted` runs the server as the hosted service: the space gets an account
// code, computers join by account code and sync password, recover with the recovery code or are let in by a phone.
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "backup.h"
#include "key_file.h"
#include "server.h"
#include "sync/conn/pairing_line.h"

namespace quibra::server {
namespace {

struct Args {
  std::string command;
  std::string data;
  std::string listen = "127.0.0.1";
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<long> wait_seconds;
  std::optional<long> handshake_ms;
  std::optional<std::uint16_t> tls_port;
  std::string cert;
  std::string key;
  std::string file;  // --to of backup, --from of restore
  std::optional<long> idle_ms;
  bool new_space = false;
  bool test_hooks = false;
  bool hosted = false;
};

std::string default_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/quibra-server";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.local/share/quibra-server";
}

int usage() {
  std::fputs(
      "用法：quibra-server serve [--data 文件夹] [--listen 地址] [--port 端口] [--public-host 主机名] [--wait-seconds 秒]\n"
      "                          [--tls-port 端口 --cert 证书.pem --key 私钥.pem] [--hosted]\n"
      "      quibra-server invite [--new-space] [--data 文件夹] [--host 主机名] [--port 端口]\n"
      "      quibra-server backup --to 文件 [--data 文件夹]\n"
      "      quibra-server restore --from 文件 [--data 文件夹]\n",
      stderr);
  return 2;
}

std::optional<Args> parse_args(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Args args;
  args.command = argv[1];
  args.data = default_data_dir();
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    auto number = [&](long max) -> std::optional<long> {
      auto v = value();
      long n = 0;
      if (!v) return std::nullopt;
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
      if (ec != std::errc() || end != v->data() + v->size() || n < 0 || n > max) return std::nullopt;
      return n;
    };
    if (a == "--new-space") {
      args.new_space = true;
    } else if (a == "--hosted") {
      args.hosted = true;
    } else if (a == "--test-hooks") {
      args.test_hooks = true;
    } else if (a == "--handshake-ms" || a == "--idle-ms") {
      auto n = number(600000);
      if (!n || *n == 0) return std::nullopt;
      (a == "--handshake-ms" ? args.handshake_ms : args.idle_ms) = *n;
    } else if (a == "--data" || a == "--listen" || a == "--host" || a == "--public-host" || a == "--cert" ||
               a == "--key" || a == "--to" || a == "--from") {
      auto v = value();
      if (!v) return std::nullopt;
      if (a == "--data") args.data = *v;
      else if (a == "--listen") args.listen = *v;
      else if (a == "--cert") args.cert = *v;
      else if (a == "--key") args.key = *v;
      else if (a == "--to" || a == "--from") args.file = *v;
      else args.host = *v;
    } else if (a == "--tls-port") {
      auto n = number(65535);
      if (!n) return std::nullopt;
      args.tls_port = static_cast<std::uint16_t>(*n);
    } else if (a == "--port") {
      auto n = number(65535);
      if (!n) return std::nullopt;
      args.port = static_cast<std::uint16_t>(*n);
    } else if (a == "--wait-seconds") {
      auto n = number(39);
      if (!n || *n == 0) return std::nullopt;
      args.wait_seconds = *n;
    } else {
      return std::nullopt;
    }
  }
  if (args.tls_port.has_value() != (!args.cert.empty() && !args.key.empty())) return std::nullopt;
  // The limits below the client's own are for tests only.
  if ((args.handshake_ms || args.idle_ms) && !args.test_hooks) return std::nullopt;
  return args;
}

struct Opened {
  sync::KeyPair key;
  std::unique_ptr<Store> store;
};

std::expected<Opened, std::string> open_data(const std::string& dir) {
  ::umask(077);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("建不了数据文件夹 {}", dir));
  auto key = load_or_make_key(dir + "/server.key");
  if (!key) return std::unexpected(key.error());
  auto store = open_sqlite_store(dir + "/server.db");
  if (!store) return std::unexpected(fmt::format("打不开数据库 {}/server.db：{}", dir, store.error()));
  return Opened{*key, std::move(*store)};
}

int serve(const Args& args) {
  auto opened = open_data(args.data);
  DataLock lock(args.data);
  if (opened && !lock.held()) {
    std::fprintf(stderr, "这个数据文件夹已经有一个 quibra-server 在用了：%s\n", args.data.c_str());
    return 1;
  }
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  ServerOptions options;
  options.listen_host = args.listen;
  options.port = args.port.value_or(0);
  if (args.wait_seconds) options.wait_limit = std::chrono::seconds(*args.wait_seconds);
  if (args.handshake_ms) options.handshake_limit = std::chrono::milliseconds(*args.handshake_ms);
  if (args.idle_ms) options.idle_limit = std::chrono::milliseconds(*args.idle_ms);
  options.test_hooks = args.test_hooks;
  options.hosted = args.hosted;
  if (args.tls_port) {
    options.tls_port = args.tls_port;
    options.tls_cert_file = args.cert;
    options.tls_key_file = args.key;
  }
  boost::asio::io_context io(1);
  // The stop signals are taken before the ready line: a stop sent the moment the server says it is ready ends it
  // cleanly, and the descriptors the signal set opens are held by then, so the count a watcher takes at the ready
  // line is the count the idle server keeps.
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  SyncServer server(io, *opened->store, opened->key, options);
  auto port = server.start();
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().c_str());
    return 1;
  }
  if (args.tls_port) {
    auto web_port = server.start_web();
    if (!web_port) {
      std::fprintf(stderr, "%s\n", web_port.error().c_str());
      return 1;
    }
    std::string public_host = args.host.value_or(args.listen);
    server.set_web_url(*web_port == 443 ? fmt::format("https://{}", public_host)
                                        : fmt::format("https://{}:{}", public_host, *web_port));
    std::printf("quibra-server 在 %s:%u 上接受 TLS 和 WebSocket /sync\n", args.listen.c_str(), *web_port);
  }
  opened->store->set_setting("port", std::to_string(*port));
  opened->store->set_setting("public_host", args.host.value_or(args.listen));
  std::printf("quibra-server 在 %s:%u 上等待同步连接，数据在 %s\n", args.listen.c_str(), *port, args.data.c_str());
  if (args.test_hooks) {
    auto control = server.start_control();
    if (!control) {
      std::fprintf(stderr, "%s\n", control.error().c_str());
      return 1;
    }
    std::printf("test control 127.0.0.1:%u token %s\n", control->first, control->second.c_str());
  }
  std::fflush(stdout);
  signals.async_wait([&](const boost::system::error_code&, int) {
    server.stop();
    io.stop();
  });
  io.run();
  return 0;
}

int invite(const Args& args) {
  auto opened = open_data(args.data);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  Store& store = *opened->store;
  auto space = store.load_space();
  if (!space) {
    std::fprintf(stderr, "读不了数据库：%s\n", space.error().c_str());
    return 1;
  }
  if (args.new_space && *space) {
    std::fputs("这个服务器上已经有同步空间了：在已经同步的电脑上生成配对码，或者去掉 --new-space\n", stderr);
    return 1;
  }
  if (!args.new_space && !*space) {
    std::fputs("服务器上还没有同步空间：第一台电脑用 quibra-server invite --new-space 拿配对码\n", stderr);
    return 1;
  }
  auto stored_port = store.setting("port");
  auto stored_host = store.setting("public_host");
  std::optional<std::uint16_t> port = args.port;
  if (!port && stored_port && *stored_port) {
    unsigned value = 0;
    const std::string& text = **stored_port;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value <= 65535) port = static_cast<std::uint16_t>(value);
  }
  if (!port) {
    std::fputs("不知道服务器的端口：先运行 quibra-server serve，或者用 --port 指定\n", stderr);
    return 1;
  }
  std::string host = args.host.value_or(stored_host && *stored_host ? **stored_host : std::string("127.0.0.1"));
  NewInvite made = make_invite(args.new_space, static_cast<std::int64_t>(std::time(nullptr)));
  if (auto r = store.add_invite(made); !r) {
    std::fprintf(stderr, "写不了数据库：%s\n", r.error().c_str());
    return 1;
  }
  std::string line = sync::format_pairing_line(sync::PairingLine{host, *port, opened->key.public_key, made.token, {}});
  std::printf("%s\n", line.c_str());
  std::fprintf(stderr, "配对码在 %s 前有效，只能用一次\n", local_time_text(made.expires_unix, 16).c_str());
  return 0;
}

int backup(const Args& args) {
  if (args.file.empty()) return usage();
  if (auto r = backup_store(args.data + "/server.db", args.file); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "备份写好了：%s\n", args.file.c_str());
  return 0;
}

int restore(const Args& args) {
  if (args.file.empty()) return usage();
  DataLock lock(args.data);
  if (!lock.held()) {
    std::fputs("服务器还在运行：先停下 quibra-server serve 再恢复\n", stderr);
    return 1;
  }
  auto epoch = restore_store(args.data + "/server.db", args.file);
  if (!epoch) {
    std::fprintf(stderr, "%s\n", epoch.error().c_str());
    return 1;
  }
  std::fputs("恢复好了：各台电脑下次连上时会从头拉取，并把自己的全部数据重新传一遍\n", stderr);
  return 0;
}

}  // namespace
}  // namespace quibra::server

int main(int argc, char** argv) {
  auto args = quibra::server::parse_args(argc, argv);
  if (!args) return quibra::server::usage();
  if (args->command == "serve") return quibra::server::serve(*args);
  if (args->command == "invite") return quibra::server::invite(*args);
  if (args->command == "backup") return quibra::server::backup(*args);
  if (args->command == "restore") return quibra::server::restore(*args);
  return quibra::server::usage();
}
