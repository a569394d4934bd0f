#include "platform/bus_loop.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>

#include "platform/job_queue.h"
#include "platform/thread_name.h"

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

// Invariants: `stop`, once set, is followed by a wake-up of `jobs`. Once `lost` is set (the bus went away) the
// connection is no longer polled and jobs are dropped.
struct BusLoop::State {
  JobQueue jobs;
  std::thread thread;
  std::atomic<bool> stop{false};
  bool lost = false;  // used on the loop's thread only
};

sd_bus* open_bus(const std::string& address) {
  sd_bus* bus = nullptr;
  int r = 0;
  if (address.empty()) {
    r = sd_bus_open_user(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_set_trusted(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) {
    if (bus) sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

std::expected<std::unique_ptr<BusLoop>, std::string> BusLoop::open(const std::string& address) {
  std::unique_ptr<BusLoop> self(new BusLoop());
  self->state_ = std::make_unique<State>();
  if (!self->state_->jobs.ok()) return std::unexpected(std::string("会话总线的线程没能启动"));
  sd_bus* bus = open_bus(address);
  if (bus == nullptr) return std::unexpected(std::string("连不上会话总线（D-Bus）"));
  self->bus_ = bus;
  return self;
}

BusLoop::~BusLoop() {
  if (state_) {
    state_->stop.store(true);
    state_->jobs.wake();
    if (state_->thread.joinable()) state_->thread.join();
  }
  if (bus_) sd_bus_flush_close_unref(bus_);
}

void BusLoop::start() {
  state_->thread = std::thread([this] { main(); });
}

void BusLoop::post(std::function<void(sd_bus*)> job) {
  state_->jobs.push([this, job = std::move(job)] {
    if (!state_->lost) job(bus_);
  });
}

void BusLoop::main() {
  name_this_thread("bus loop");
  State& s = *state_;
  while (!s.stop.load()) {
    for (auto& job : s.jobs.take()) job();
    // Every message waiting is handled before the next sleep, as sd-bus asks.
    int r = 0;
    while (!s.lost && (r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) s.lost = true;
    std::array<pollfd, 2> fds{{{s.jobs.fd(), POLLIN, 0}, {-1, 0, 0}}};
    int limit = -1;
    if (!s.lost) {
      const int events = sd_bus_get_events(bus_);
      fds[1] = pollfd{sd_bus_get_fd(bus_), static_cast<short>(events < 0 ? POLLIN : events), 0};
      limit = poll_limit(bus_);
    }
    ::poll(fds.data(), s.lost ? 1 : fds.size(), limit);
  }
}

}  // namespace quibra
