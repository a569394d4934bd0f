#include "system_text/system_text.h"

#include <cerrno>
#include <cstring>

#include <boost/asio/error.hpp>

namespace quibra {

namespace {

// The Chinese text of a common errno value; null for the others.
const char* common_text(int errnum) {
  switch (errnum) {
    case ECONNREFUSED: return "连接被拒绝";
    case ETIMEDOUT: return "超时了";
    case EHOSTUNREACH:
    case ENETUNREACH: return "网络不通";
    case ENOENT: return "没有这个文件或文件夹";
    case EACCES:
    case EPERM: return "没有权限";
    case ENOSPC:
    case EDQUOT: return "磁盘满了";
    default: return nullptr;
  }
}

}  // namespace

std::string system_error_text(int errnum) {
  if (const char* text = common_text(errnum)) return text;
  char buf[256];
  // The GNU strerror_r: the text may be a static one rather than buf.
  return ::strerror_r(errnum, buf, sizeof buf);
}

std::string system_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return system_error_text(ec.value());
  return ec.message();
}

std::string system_error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::generic_category() || ec.category() == boost::system::system_category())
    return system_error_text(ec.value());
  if (ec == boost::asio::error::host_not_found || ec == boost::asio::error::host_not_found_try_again ||
      ec == boost::asio::error::no_data)
    return std::string(kNameNotFoundText);
  return ec.message();
}

}  // namespace quibra
