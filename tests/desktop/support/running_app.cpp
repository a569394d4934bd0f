#include "support/running_app.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "support/eventually.h"
#include "support/temp_folder.h"

extern char** environ;

namespace quibra::testing {

namespace fs = std::filesystem;

std::pair<std::string, std::map<std::string, std::string>> parse_http_head(const std::string& text) {
  std::istringstream head(text);
  std::string first;
  std::getline(head, first);
  if (!first.empty() && first.back() == '\r') first.pop_back();
  std::map<std::string, std::string> headers;
  std::string line;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    headers[name] = value;
  }
  return {first, headers};
}

HttpResponse http_request(int port, const std::string& method, const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& extra_headers,
                          const std::string& body, bool add_host) {
  // The whole request is made before the connection: the program's deadline for a request's head starts at the
  // connection, and copying a body of many megabytes takes seconds on a loaded machine.
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  if (add_host) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : extra_headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  std::size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  HttpResponse res;
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return res;
  auto [line, headers] = parse_http_head(raw.substr(0, head_end));
  if (line.size() > 12) res.status = std::atoi(line.c_str() + 9);
  res.headers = std::move(headers);
  res.body = raw.substr(head_end + 4);
  return res;
}

std::string read_until(int fd, const std::string& needle) {
  std::string got;
  char buf[8192];
  while (got.find(needle) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

std::string read_until(int fd, const std::string& needle, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string got;
  char buf[8192];
  while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

RunningApp::RunningApp(std::vector<std::string> extra_args, fs::path home, fs::path binary, std::string display,
                       std::vector<std::string> extra_env)
    : binary_(binary.empty() ? fs::path(QUIBRA_BINARY) : std::move(binary)),
      display_(std::move(display)),
      extra_env_(std::move(extra_env)) {
  if (home.empty()) {
    char tmpl[] = "/tmp/quibra-test-XXXXXX";
    home = ::mkdtemp(tmpl);
    own_home_ = true;
  }
  home_ = home;
  fs::create_directories(home_ / "run");
  fs::create_directories(home_ / "tmp");
  std::vector<std::string> args = {"--headless", "--test-hooks"};
  if (!display_.empty()) args.erase(args.begin());
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = spawn(args);
  wait_for_start();
}

void RunningApp::wait_for_start() {
  // The hidden quick box is the last window the start-up step makes: once the runtime file lists it, start-up is
  // done. With a display it comes only once the browser has put the first window on the screen, which takes as
  // long as the machine's load makes it: the wait is the one for a browser's window.
  const auto end = std::chrono::steady_clock::now() + kBrowserWait;
  for (;;) {
    nlohmann::json j = runtime();
    if (!j.is_discarded() && j.value("pid", 0L) == pid_ && j["windows"].contains("flash")) {
      port_ = j["port"].get<int>();
      control_ = j["control"].get<std::string>();
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the program ended before it served");
    }
    if (std::chrono::steady_clock::now() >= end) {
      throw std::runtime_error(fmt::format(
          "the program had not listed the hidden quick box in its runtime file {} after {} s; the file holds {}; "
          "its log so far:\n{}", runtime_file().string(), kBrowserWait.count(),
          j.is_discarded() ? std::string("nothing readable") : j.dump(), log_text()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

// Whether a crash handler of a browser started with `home` as its home still runs (its report folder is under it).
// Chromium starts its handlers in a session of their own, outside the browser's process group; they end by
// themselves once the browser has gone, which on a busy machine can take a while.
// Called from the destructor: nothing here throws (processes come and go while /proc is read).
bool crash_handler_running(const fs::path& home) {
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string line = read_text(it->path() / "cmdline");
    std::ranges::replace(line, '\0', ' ');
    if (line.find("crashpad_handler") != std::string::npos && line.find(home.string() + "/") != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

RunningApp::~RunningApp() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The browser went with the program, however it ended; its crash handlers follow on their own. One still running
  // after the browser's bound is left to the test guard, which names it.
  (void)eventually([&] { return !crash_handler_running(home_); }, kBrowserWait);
  if (own_home_) {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
}

namespace {

// This process's environment with the home, data, runtime and temporary folders in `home`, no display and no
// session bus (the program never reaches the user's own desktop).
std::vector<std::string> environment_in(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.starts_with("HOME=") || kv.starts_with("XDG_") || kv.starts_with("DISPLAY=") ||
        kv.starts_with("WAYLAND_DISPLAY=") || kv.starts_with("TMPDIR=") || kv.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      continue;
    env.push_back(kv);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  env.push_back("TMPDIR=" + (home / "tmp").string());
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> RunningApp::environment() const {
  std::vector<std::string> env = environment_in(home_);
  if (!display_.empty()) env.push_back("DISPLAY=" + display_);
  // A bare "NAME" in `extra_env_` takes that variable out (a program started without a locale, say).
  for (const std::string& extra : extra_env_) {
    const auto equals = extra.find('=');
    const std::string name = (equals == std::string::npos ? extra : extra.substr(0, equals)) + "=";
    std::erase_if(env, [&](const std::string& kv) { return kv.starts_with(name); });
    if (equals != std::string::npos) env.push_back(extra);
  }
  return env;
}

ProgramEnd run_once(const fs::path& home, const std::vector<std::string>& args, std::chrono::seconds limit) {
  fs::create_directories(home / "run");
  fs::create_directories(home / "tmp");
  std::vector<std::string> argv_s = {QUIBRA_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = environment_in(home);
  auto argv = pointers_to(argv_s);
  auto envp = pointers_to(env_s);
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(err_pipe[0]);
    throw std::runtime_error("cannot start the program");
  }
  ProgramEnd end;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
  };
  char buf[4096];
  for (;;) {
    pollfd p{err_pipe[0], POLLIN, 0};
    if (::poll(&p, 1, left_ms()) <= 0) break;  // the time limit, with the program still holding its end
    ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    end.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (left_ms() == 0) {
      end.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return end;
}

pid_t RunningApp::spawn(const std::vector<std::string>& args) const {
  std::vector<std::string> argv_s = {binary_.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = environment();
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) throw std::runtime_error("cannot start the program");
  return pid;
}

int RunningApp::start_second(std::vector<std::string> args) {
  std::vector<std::string> all = {"--headless", "--test-hooks"};
  if (!display_.empty()) all.erase(all.begin());
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = spawn(all);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

nlohmann::json RunningApp::runtime() const {
  std::ifstream in(runtime_file());
  return nlohmann::json::parse(in, nullptr, false);
}

std::string RunningApp::token_of(const std::string& label) const {
  auto j = runtime();
  if (!j.contains("windows") || !j["windows"].contains(label)) return {};
  std::string url = j["windows"][label];
  auto t = url.find("t=");
  if (t == std::string::npos) return {};
  auto end = url.find_first_of("&#", t);
  return url.substr(t + 2, end == std::string::npos ? std::string::npos : end - t - 2);
}

std::pair<int, nlohmann::json> RunningApp::call(const std::string& label, const std::string& command,
                                                const std::string& json_body) {
  auto res = http_request(port_, "POST", "/ipc/" + command,
                          {{"x-quibra-token", token_of(label)}, {"Content-Type", "application/json"}}, json_body);
  return {res.status, nlohmann::json::parse(res.body, nullptr, false)};
}

std::pair<int, nlohmann::json> RunningApp::control(const std::string& verb, const std::string& json_body) {
  auto res = http_request(port_, "POST", "/control/" + verb, {{"x-quibra-token", control_}}, json_body);
  return {res.status, nlohmann::json::parse(res.body, nullptr, false)};
}

int RunningApp::open_event_stream(const std::string& label) const {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fd;
  std::string req = "GET /events?t=" + token_of(label) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool RunningApp::open(const std::string& label) {
  if (control("open", nlohmann::json{{"label", label}}.dump()).first != 200) return false;
  // The window may have been built a moment earlier by another of the program's threads (a scheduler pass opens
  // the card), which writes the runtime file only after the open's answer: its token is known once the file
  // lists it.
  const auto end = std::chrono::steady_clock::now() + kBrowserWait;
  while (token_of(label).empty()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::optional<int> RunningApp::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::filesystem::path RunningApp::log_file() const {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.log", &tm);
  return data_folder() / "logs" / name;
}

std::string RunningApp::log_text() const {
  std::ifstream in(log_file());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool prepare_everyday_home(const std::filesystem::path& home, const nlohmann::json& changes) {
  RunningApp headless({}, home);
  if (headless.call("onboard", "onboard_done").first != 200 || !headless.open("main")) return false;
  auto settings = headless.call("main", "get_settings").second;
  settings["morning"] = false;
  for (const auto& [key, value] : changes.items()) settings[key] = value;
  return headless.call("main", "save_settings", nlohmann::json{{"settings", settings}}.dump()).first == 200;
}

}  // namespace quibra::testing
