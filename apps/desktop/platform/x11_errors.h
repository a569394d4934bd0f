// Xlib's default error handler prints the error and ends the whole process (it calls `exit`) on any protocol
// error, such as a request about a window that another client destroyed a moment before. Every X connection of
// the program (and of its tests) runs under one handler of our own instead, which only counts errors: a window
// that vanished between a list and a query is a miss, and the request's own reply says so.
//
// Thread-safety: any thread. Xlib keeps one handler per process, so this is installed once for all connections.
#pragma once

#include <cstdint>
#include <functional>

namespace quibra {

// The exit code of a program whose X display went away (EX_UNAVAILABLE).
inline constexpr int kDisplayLostExitCode = 69;

// Installs the counting handler (once; later calls do nothing). Call it before the first XOpenDisplay.
void install_x_error_handler();

// How many X protocol errors the handler has seen in this process.
std::uint64_t x_errors_seen();

// The loss of the connection to the X display (the end of the X session, a server that crashed): Xlib calls its
// I/O error handler on whichever thread noticed and ends the process with `exit` when the handler returns, which
// would take the program apart under its running threads. Installs a handler that runs `on_lost` once, on the
// first thread that notices, and ends the process with kDisplayLostExitCode (std::_Exit: no destructor runs)
// should `on_lost` return; every other thread that notices waits for that end. `on_lost` must not touch the X
// display. Once, before the display can be lost; later calls do nothing.
void install_display_lost_handler(std::function<void()> on_lost);

}  // namespace quibra
