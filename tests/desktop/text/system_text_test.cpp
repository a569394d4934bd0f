// The operating system's error texts: the common ones in Chinese, the rest in the system's own words, from an errno
// value and from the error codes of the standard library and of Boost.Asio alike.
#include "system_text/system_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace quibra {
namespace {

TEST(SystemErrorText, TheCommonOnesAreChineseTheRestTheSystemsOwn) {
  // The text is a std::string because strerror may reuse its buffer on the next call; a kept
  // pointer could then show another error's words.
  struct Case {
    int errnum;
    std::string text;
  };
  const Case cases[] = {
      {ECONNREFUSED, "连接被拒绝"},
      {ETIMEDOUT, "超时了"},
      {EHOSTUNREACH, "网络不通"},
      {ENETUNREACH, "网络不通"},
      {ENOENT, "没有这个文件或文件夹"},
      {EACCES, "没有权限"},
      {EPERM, "没有权限"},
      {ENOSPC, "磁盘满了"},
      {EDQUOT, "磁盘满了"},
      {EBUSY, std::strerror(EBUSY)},
      {EIO, std::strerror(EIO)},
      {ECONNRESET, std::strerror(ECONNRESET)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(system_error_text(c.errnum), c.text);
    // On POSIX systems the system category numbers its errors by errno, as the generic category
    // does. The same number must therefore give the same text through all four categories and as a
    // plain int.
    EXPECT_EQ(system_error_text(std::error_code(c.errnum, std::generic_category())), c.text);
    EXPECT_EQ(system_error_text(std::error_code(c.errnum, std::system_category())), c.text);
    EXPECT_EQ(system_error_text(boost::system::error_code(c.errnum, boost::system::system_category())), c.text);
    EXPECT_EQ(system_error_text(boost::system::error_code(c.errnum, boost::system::generic_category())), c.text);
  }
}

// A code's number means something only within its category. On Linux host_not_found is 1, the
// value of EPERM, and Asio's eof is 2, the value of ENOENT, so a lookup by number alone would
// answer "没有权限" and "没有这个文件或文件夹".
TEST(SystemErrorText, ErrorCodesOfOtherKindsKeepTheirOwnWordsExceptANameNotFound) {
  EXPECT_EQ(system_error_text(boost::asio::error::make_error_code(boost::asio::error::connection_refused)), "连接被拒绝");
  EXPECT_EQ(system_error_text(boost::asio::error::make_error_code(boost::asio::error::timed_out)), "超时了");
  EXPECT_EQ(system_error_text(boost::asio::error::make_error_code(boost::asio::error::host_not_found)), "找不到这个域名");
  EXPECT_EQ(system_error_text(boost::asio::error::make_error_code(boost::asio::error::host_not_found_try_again)),
            "找不到这个域名");
  // For eof, the cut-off TLS stream and the broken promise the expected text is the code's own
  // message(), so the test does not depend on a library's wording.
  const auto eof = boost::asio::error::make_error_code(boost::asio::error::eof);
  EXPECT_EQ(system_error_text(eof), eof.message());
  const auto stream = boost::asio::ssl::error::make_error_code(boost::asio::ssl::error::stream_truncated);
  EXPECT_EQ(system_error_text(stream), stream.message());
  const auto future = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(system_error_text(future), future.message());
}

TEST(SystemErrorText, TheFileSystemsAnswersCarryTheChineseText) {
  // The overload that takes an error_code reports the missing file through it instead of throwing,
  // which gives the test a code made by the library itself.
  std::error_code ec;
  (void)std::filesystem::file_size("/nonexistent-quibra/a.txt", ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(system_error_text(ec), "没有这个文件或文件夹");
}

}  // namespace
}  // namespace quibra
