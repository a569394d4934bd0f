#include "platform/bus_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace quibra {

namespace {

std::uint64_t monotonic_usec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// How long poll may sleep until the connection's next deadline (a call's timeout), in milliseconds; -1: none.
int poll_limit(sd_bus* bus) {
  std::uint64_t until = UINT64_MAX;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  const std::uint64_t now = monotonic_usec();
  if (until <= now) return 0;
  const std::uint64_t ms = (until - now + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// Invariants: `wake` is a non-blocking pipe; a byte in it means jobs may be waiting or the loop should stop.
// `jobs` is guarded by `mutex`. Once `lost` is set (the bus went away) the connection is no longer polled.
struct BusLoop::State {
  int wake[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::deque<std::function<void(sd_bus*)>> jobs;
  bool lost = false;  // used on the loop's thread only
};

std::expected<std::unique_ptr<BusLoop>, std::string> BusLoop::open(const std::string& address) {
  std::unique_ptr<BusLoop> self(new BusLoop());
  self->state_ = std::make_unique<State>();
  if (::pipe2(self->state_->wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected(std::string("会话总线的线程没能启动"));
  sd_bus* bus = nullptr;
  int r = 0;
  if (address.empty()) {
    r = sd_bus_open_user(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    // As on the user's own session bus: no per-method access check beyond the bus's own policy.
    if (r >= 0) r = sd_bus_set_trusted(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) {
    if (bus) sd_bus_unref(bus);
    return std::unexpected(std::string("连不上会话总线（D-Bus）"));
  }
  self->bus_ = bus;
  return self;
}

BusLoop::~BusLoop() {
  if (state_) {
    state_->stop.store(true);
    char c = 0;
    if (state_->wake[1] >= 0) (void)!::write(state_->wake[1], &c, 1);
    if (state_->thread.joinable()) state_->thread.join();
    for (int fd : state_->wake)
      if (fd >= 0) ::close(fd);
  }
  if (bus_) sd_bus_flush_close_unref(bus_);
}

void BusLoop::start() {
  state_->thread = std::thread([this] { main(); });
}

void BusLoop::post(std::function<void(sd_bus*)> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  char c = 1;
  (void)!::write(state_->wake[1], &c, 1);
}

void BusLoop::main() {
  State& s = *state_;
  while (!s.stop.load()) {
    std::deque<std::function<void(sd_bus*)>> todo;
    {
      std::lock_guard lock(s.mutex);
      todo.swap(s.jobs);
    }
    for (auto& job : todo)
      if (!s.lost) job(bus_);
    // Every message waiting is handled before the next sleep, as sd-bus asks.
    int r = 0;
    while (!s.lost && (r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) s.lost = true;
    std::array<pollfd, 2> fds{{{s.wake[0], POLLIN, 0}, {-1, 0, 0}}};
    int limit = -1;
    if (!s.lost) {
      const int events = sd_bus_get_events(bus_);
      fds[1] = pollfd{sd_bus_get_fd(bus_), static_cast<short>(events < 0 ? POLLIN : events), 0};
      limit = poll_limit(bus_);
    }
    ::poll(fds.data(), s.lost ? 1 : fds.size(), limit);
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(s.wake[0], drain, sizeof drain) > 0) {
      }
    }
  }
}

}  // namespace quibra
