// The operating system's error texts as the program's sentences carry them after "：": the common ones in
// Chinese (connection refused, timed out, no route, name not found, no such file, no permission, disk full), every
// other one in the system's own words. Every text made from an errno value or an error code goes through here.
//
// Thread-safety: pure functions; any thread (strerror's texts are read through the thread-safe strerror_r).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include <boost/system/error_code.hpp>

namespace quibra {

// A host name that the resolver does not know.
inline constexpr std::string_view kNameNotFoundText = "找不到这个域名";

// The text for an errno value.
std::string system_error_text(int errnum);
// The text for an error code: one of the system's (generic or system category) by its errno value, a name that
// the resolver does not know in Chinese, any other by its own message.
std::string system_error_text(const std::error_code& ec);
std::string system_error_text(const boost::system::error_code& ec);

}  // namespace quibra
