// A thread that owns one connection to an X display: it runs jobs handed to it and passes every event it reads to
// a handler, so that the connection is only ever used on that thread.
//
// Thread-safety: `run`, `post` and `stop` may be called from any thread but the loop's own; `run` waits for the job. The
// handler and the jobs run on the loop's thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace quibra {

class X11Loop {
 public:
  // Connects to `display` (empty: $DISPLAY); the thread starts with `start`.
  static std::expected<std::unique_ptr<X11Loop>, std::string> open(const std::string& display);
  ~X11Loop();
  X11Loop(const X11Loop&) = delete;
  X11Loop& operator=(const X11Loop&) = delete;

  // The connection; use it only on the loop's thread, or before `start`.
  Display* display() const { return display_; }

  // Starts the thread; `on_event` gets every event read.
  void start(std::function<void(XEvent&)> on_event);

  // Ends the thread and waits for it; the connection stays open until the loop is destroyed. Whoever owns the loop
  // calls this first when it is taken apart, while the handler can still reach everything it uses (the loop
  // itself included): the thread may be in the middle of an event until then. Idempotent; not from the loop's thread.
  void stop();

  // From the loop's thread only: runs `alarm` on that thread once `when` has come, unless replaced first by another
  // call (an empty `alarm` only clears the one set). One alarm at a time.
  void set_alarm(std::chrono::steady_clock::time_point when, std::function<void()> alarm);

  // Runs `job` on the loop's thread, later, without waiting for it. A job still queued when the loop stops is dropped.
  void post(std::function<void()> job);

  // Runs `job` on the loop's thread and waits for its answer, at most `limit`; `fallback` when it took longer.
  template <typename T>
  T run(std::function<T()> job, T fallback, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
    auto answer = task->get_future();
    post([task] { (*task)(); });
    if (answer.wait_for(limit) != std::future_status::ready) return fallback;
    return answer.get();
  }

 private:
  struct State;
  X11Loop() = default;
  void main();

  Display* display_ = nullptr;
  std::unique_ptr<State> state_;
};

}  // namespace quibra
