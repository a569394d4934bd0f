/*
 * Runs one thread that multiplexes an X connection, a job queue and a single timer. Each pass runs
 * the queued jobs, drains the pending events, fires a due alarm, then sleeps in poll. Opening only
 * connects; events flow once the thread is started.
 */
#include "platform/x11_loop.h"

#include <poll.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <thread>

#include "platform/job_queue.h"
#include "platform/thread_name.h"

namespace quibra {

// Invariants: `on_event` is set before the thread starts; `stop`, once set, is followed by a wake-up of `jobs`;
// `alarm` and `alarm_at` are used on the loop's thread only.
struct X11Loop::State {
  JobQueue jobs;
  std::function<void()> alarm;
  std::chrono::steady_clock::time_point alarm_at{};
  std::thread thread;
  std::atomic<bool> stop{false};
  std::function<void(XEvent&)> on_event;
};

std::expected<std::unique_ptr<X11Loop>, std::string> X11Loop::open(const std::string& display) {
  std::unique_ptr<X11Loop> self(new X11Loop());
  self->state_ = std::make_unique<State>();
  if (!self->state_->jobs.ok()) return std::unexpected(std::string("图形界面的线程没能启动"));
  self->display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!self->display_) return std::unexpected(std::string("连不上图形界面（X 显示）"));
  return self;
}

X11Loop::~X11Loop() {
  // The thread must be joined first, since it still reads from the connection.
  stop();
  if (display_) XCloseDisplay(display_);
}

void X11Loop::stop() {
  if (!state_) return;
  // Set before the wake-up: a thread woken earlier could see false and sleep again.
  state_->stop.store(true);
  state_->jobs.wake();
  if (state_->thread.joinable()) state_->thread.join();
}

void X11Loop::start(std::function<void(XEvent&)> on_event) {
  state_->on_event = std::move(on_event);
  state_->thread = std::thread([this] { main(); });
}

void X11Loop::post(std::function<void()> job) { state_->jobs.push(std::move(job)); }

void X11Loop::set_alarm(std::chrono::steady_clock::time_point when, std::function<void()> alarm) {
  state_->alarm = std::move(alarm);
  state_->alarm_at = when;
}

void X11Loop::main() {
  name_this_thread("x11 loop");
  State& s = *state_;
  while (!s.stop.load()) {
    for (auto& job : s.jobs.take()) job();
    // Xlib may already hold events in its own queue, which poll on the socket would not report;
    // XPending also flushes buffered requests.
    while (!s.stop.load() && XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (s.on_event) s.on_event(e);
    }
    if (s.alarm && std::chrono::steady_clock::now() >= s.alarm_at) {
      // Moved out first, so that an alarm that sets its successor does not have it cleared
      // afterwards.
      std::function<void()> alarm = std::move(s.alarm);
      s.alarm = nullptr;
      alarm();
      continue;
    }
    // Asleep until the display sends something, a job (or the stop) comes or the alarm is due.
    int timeout = -1;
    if (s.alarm) {
      // Rounded up: 0.4 ms left gives 1, where truncation to 0 would spin until due.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(s.alarm_at - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    std::array<pollfd, 2> fds{{{ConnectionNumber(display_), POLLIN, 0}, {s.jobs.fd(), POLLIN, 0}}};
    ::poll(fds.data(), fds.size(), timeout);
  }
}

}  // namespace quibra
