#include "platform/x11_loop.h"

#include <poll.h>

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <thread>

#include "platform/job_queue.h"

namespace quibra {

// Invariants: `on_event` is set before the thread starts; `stop`, once set, is followed by a wake-up of `jobs`.
struct X11Loop::State {
  JobQueue jobs;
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
  stop();
  if (display_) XCloseDisplay(display_);
}

void X11Loop::stop() {
  if (!state_) return;
  state_->stop.store(true);
  state_->jobs.wake();
  if (state_->thread.joinable()) state_->thread.join();
}

void X11Loop::start(std::function<void(XEvent&)> on_event) {
  state_->on_event = std::move(on_event);
  state_->thread = std::thread([this] { main(); });
}

void X11Loop::post(std::function<void()> job) { state_->jobs.push(std::move(job)); }

void X11Loop::main() {
  State& s = *state_;
  while (!s.stop.load()) {
    for (auto& job : s.jobs.take()) job();
    while (!s.stop.load() && XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (s.on_event) s.on_event(e);
    }
    // Asleep until the display sends something or a job (or the stop) comes: nothing wakes an idle loop.
    std::array<pollfd, 2> fds{{{ConnectionNumber(display_), POLLIN, 0}, {s.jobs.fd(), POLLIN, 0}}};
    ::poll(fds.data(), fds.size(), -1);
  }
}

}  // namespace quibra
