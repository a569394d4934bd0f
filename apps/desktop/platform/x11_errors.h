// Xlib's default error handler prints the error and ends the whole process (it calls `exit`) on any protocol
// error, such as a request about a window that another client destroyed a moment before. Every X connection of
// the program (and of its tests) runs under one handler of our own instead, which only counts errors: a window
// that vanished between a list and a query is a miss, and the request's own reply says so.
//
// Thread-safety: any thread. Xlib keeps one handler per process, so this is installed once for all connections.
#pragma once

#include <cstdint>

namespace quibra {

// Installs the counting handler (once; later calls do nothing). Call it before the first XOpenDisplay.
void install_x_error_handler();

// How many X protocol errors the handler has seen in this process.
std::uint64_t x_errors_seen();

}  // namespace quibra
