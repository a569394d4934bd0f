// Runs the real program in a temporary home and talks HTTP to its loopback host, for tests through the host.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quibra::testing {

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// The first line and the headers (names lower-cased, leading spaces of values dropped) of an HTTP head: the text
// before its blank line.
std::pair<std::string, std::map<std::string, std::string>> parse_http_head(const std::string& head);

// One raw HTTP/1.1 exchange with 127.0.0.1:port (Connection: close). `extra_headers` go out as written.
HttpResponse http_request(int port, const std::string& method, const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& extra_headers = {},
                          const std::string& body = {}, bool add_host = true);

// Reads from `fd` until what was read holds `needle` (or the peer ends or the read times out); gives what was read.
std::string read_until(int fd, const std::string& needle);
// The same, reading on past the socket's own read timeouts until `limit` has passed: for what comes only once the
// browser has done something (made, shown or focused a window), which a loaded machine can take long to do.
std::string read_until(int fd, const std::string& needle, std::chrono::milliseconds limit);

// How one run of the program ended.
struct ProgramEnd {
  int exit_code = -1;      // -1 when it ended by a signal or had to be killed
  bool timed_out = false;  // still running at the time limit: killed
  std::string err;         // what it wrote on standard error
};

// Runs the program once in `home` with exactly `args` (the environment as RunningApp gives it: no display) and
// waits for it to end, at most `limit`; then it is killed.
ProgramEnd run_once(const std::filesystem::path& home, const std::vector<std::string>& args,
                    std::chrono::seconds limit);

// Runs the program headless in `home` once, finishes its onboarding and stores `changes` over its settings (the
// morning briefing off unless `changes` says otherwise, so that a start is about the windows a test looks at
// whatever the hour), so that the next start in `home` is a user's everyday start. False when a step failed.
bool prepare_everyday_home(const std::filesystem::path& home, const nlohmann::json& changes = nlohmann::json::object());

// A temporary home with the program running headless and with test hooks. Ends the program on destruction.
class RunningApp {
 public:
  // Extra switches are passed after "--headless --test-hooks". `binary` is the program to run: quibra unless
  // given (tests of the updater run quibra-test, which trusts the test update key). With `display` (":N") the
  // program runs on that X display instead, without "--headless", and opens its windows in Chromium there.
  // `extra_env` ("NAME=value") is added to the program's environment (after the folders above, so it may
  // replace them). Returns once the start-up is done, as long as a browser's window may take
  // (kBrowserWait); throws, saying so, when the program ends before or has not done it by then.
  explicit RunningApp(std::vector<std::string> extra_args = {}, std::filesystem::path home = {},
                      std::filesystem::path binary = {}, std::string display = {},
                      std::vector<std::string> extra_env = {});
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // Starts another copy with the same home and waits for it to end; gives its exit code.
  int start_second(std::vector<std::string> args = {});

  int port() const { return port_; }
  const std::string& control() const { return control_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_folder() const { return home_ / "data" / "app.quibra"; }
  std::filesystem::path runtime_file() const { return home_ / "run" / "quibra" / "host.json"; }
  nlohmann::json runtime() const;
  // The token of a window's URL in the runtime file (empty when it has none).
  std::string token_of(const std::string& label) const;

  // POST /ipc/<command> from the window `label`. Gives the status and the parsed JSON body.
  std::pair<int, nlohmann::json> call(const std::string& label, const std::string& command,
                                      const std::string& json_body = "{}");
  // Opens (builds when missing, then shows) the window `label` through the control endpoint; true once the runtime
  // file lists it (at most kBrowserWait).
  bool open(const std::string& label);
  // Connects to the event stream of the window `label`; gives the socket (reads time out after 5 s).
  int open_event_stream(const std::string& label) const;
  // POST /control/<verb> with the control token.
  std::pair<int, nlohmann::json> control(const std::string& verb, const std::string& json_body = "{}");

  // Waits for the program to end by itself; gives its exit code, or nullopt after the timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  std::string log_text() const;  // today's log file (the real date)
  std::filesystem::path log_file() const;  // where today's log file is (the real date)

 private:
  std::vector<std::string> environment() const;
  // Waits until the program has listed every window of its start-up in the runtime file; throws when it ends first.
  void wait_for_start();
  pid_t spawn(const std::vector<std::string>& args) const;

  std::filesystem::path home_;
  std::filesystem::path binary_;
  std::string display_;
  std::vector<std::string> extra_env_;
  bool own_home_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string control_;
};

}  // namespace quibra::testing
