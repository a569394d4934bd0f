#include "platform/x11_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace quibra {

// Invariants: `wake` is a non-blocking pipe; a byte in it means jobs may be waiting. `jobs` is guarded by `mutex`.
struct X11Loop::State {
  int wake[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  std::function<void(XEvent&)> on_event;  // set before the thread starts
};

std::expected<std::unique_ptr<X11Loop>, std::string> X11Loop::open(const std::string& display) {
  std::unique_ptr<X11Loop> self(new X11Loop());
  self->state_ = std::make_unique<State>();
  if (::pipe2(self->state_->wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected(std::string("图形界面的线程没能启动"));
  self->display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!self->display_) return std::unexpected(std::string("连不上图形界面（X 显示）"));
  return self;
}

X11Loop::~X11Loop() {
  if (state_) {
    state_->stop.store(true);
    char c = 0;
    if (state_->wake[1] >= 0) (void)!::write(state_->wake[1], &c, 1);
    if (state_->thread.joinable()) state_->thread.join();
    for (int fd : state_->wake)
      if (fd >= 0) ::close(fd);
  }
  if (display_) XCloseDisplay(display_);
}

void X11Loop::start(std::function<void(XEvent&)> on_event) {
  state_->on_event = std::move(on_event);
  state_->thread = std::thread([this] { main(); });
}

void X11Loop::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  char c = 1;
  (void)!::write(state_->wake[1], &c, 1);
}

void X11Loop::main() {
  State& s = *state_;
  while (!s.stop.load()) {
    std::deque<std::function<void()>> todo;
    {
      std::lock_guard lock(s.mutex);
      todo.swap(s.jobs);
    }
    for (auto& job : todo) job();
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (s.on_event) s.on_event(e);
    }
    std::array<pollfd, 2> fds{{{ConnectionNumber(display_), POLLIN, 0}, {s.wake[0], POLLIN, 0}}};
    ::poll(fds.data(), fds.size(), 200);
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(s.wake[0], drain, sizeof drain) > 0) {
      }
    }
  }
}

}  // namespace quibra
