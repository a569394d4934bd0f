// Keeps a test run from leaving processes behind. A test starts Xvfb, a window manager, a session bus, the
// program (which starts Chromium), sync servers and test servers; when the test's process ends without running
// its destructors (a crash, `_exit`, Xlib's default handler calling `exit`), those would live on, holding the
// output pipe that CTest reads until they end, and the whole run would hang.
//
// `run_guarded` runs the test in a child process and stays behind as its guard: a child subreaper, so every
// process the test starts, however deep, is re-parented to the guard when its own parent ends. Once the test's
// process has ended and what it was ending has had a moment to end (a process the kernel is already taking down,
// killed or in its exit, is waited for until it is gone, up to a minute; so is a process whose process group has
// lost its leader, which the guard ends first: the helper of a browser whose program ended it), the guard kills
// whatever is left of its descendants, reaps them, and only then ends itself: with the test's status, or as failed
// (1 where the test passed) when it had to end any that still ran, naming them. The test's process gets SIGKILL
// when the guard dies first.
//
// Call it first thing in `main`, before any thread is started. Not thread-safe (it forks).
#pragma once

#include <functional>

namespace quibra::testing {

// Runs `body` in a guarded child and gives its exit status (128 + the signal's number when a signal ended it), or 1
// when it ended with 0 but left processes running.
// With QUIBRA_UNGUARDED set in the environment (for a debugger), `body` runs in this process instead.
int run_guarded(const std::function<int()>& body);

}  // namespace quibra::testing
