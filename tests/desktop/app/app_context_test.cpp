// Building the application context: on a thread with a large stack, and a failure is reported, never ignored.
#include "app/app_context.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "shell/assets.h"

namespace quibra {
namespace {

TEST(BuildContext, TheProgramsOwnPagesBuildOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The builder measures the stack from inside, because it is the building thread's stack that
  // matters, not the caller's. The value can be read afterwards since build_context has returned
  // the finished table by then.
  auto built = build_context([&stack] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return std::make_unique<AssetTable>();
  });
  ASSERT_TRUE(built) << built.error();
  EXPECT_GE(stack, std::size_t{8} << 20);
  EXPECT_NE((*built)->find("/index.html"), nullptr);

  // Without a builder of its own the call builds the program's real pages, and an empty failure
  // text means that they all unpacked.
  auto own = build_context();
  ASSERT_TRUE(own) << own.error();
  EXPECT_TRUE((*own)->failure().empty());
}

// The start-up goes on while the pages are decompressed: the builder runs before the owner takes its table.
TEST(BuildContext, TheBuildRunsWhileItsOwnerGoesOn) {
  std::promise<void> owner_went_on;
  auto went_on = owner_went_on.get_future();
  ContextBuild build([&went_on]() -> std::unique_ptr<AssetTable> {
    // If the constructor ran the builder to its end before returning, the promise could not be set
    // yet: the wait would run out after 30 seconds and the null table would make take() report an
    // error.
    if (went_on.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return nullptr;
    return std::make_unique<AssetTable>();
  });
  owner_went_on.set_value();
  auto built = build.take();
  ASSERT_TRUE(built) << built.error();
  EXPECT_NE((*built)->find("/index.html"), nullptr);
}

TEST(BuildContext, ABuildNeverTakenIsWaitedForWhenItGoes) {
  // A plain bool is enough because the destructor waits for the builder before the value is read.
  // It lives outside the inner block since the builder writes to it by reference.
  bool built = false;
  {
    ContextBuild build([&built] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      built = true;
      return std::make_unique<AssetTable>();
    });
  }
  EXPECT_TRUE(built);
}

TEST(BuildContext, AFailedBuildIsAnErrorWithItsReason) {
  // Static, as the table below is, so that the lambda that captures nothing can use them.
  static const unsigned char kNotBrotli[] = {0xff, 0xff, 0xff, 0xff};
  static const EmbeddedAsset kBroken[] = {{"/index.html", "text/html; charset=utf-8", kNotBrotli, 10}};
  struct Case {
    const char* what;
    ContextBuilder build;
    // Only the beginning is compared, which leaves open the detail after the bracket for the
    // broken page.
    std::string error_starts;
  };
  const Case cases[] = {
      {"a broken page", [] { return std::make_unique<AssetTable>(kBroken); }, "内置的界面文件有损坏：/index.html（"},
      {"the builder throws",
       []() -> std::unique_ptr<AssetTable> { throw std::runtime_error("内存不够"); }, "界面资源没建成：内存不够"},
      {"the builder throws something else", []() -> std::unique_ptr<AssetTable> { throw 7; }, "界面资源没建成"},
      {"no table", [] { return std::unique_ptr<AssetTable>(); }, "界面资源没建成"},
  };
  // Each kind of failure has to come back as an error value, with no exception reaching the
  // caller. A thrown int carries no text, so its sentence has no reason, and a null table counts
  // as a failure too.
  for (const Case& c : cases) {
    auto built = build_context(c.build);
    ASSERT_FALSE(built) << c.what;
    EXPECT_TRUE(built.error().starts_with(c.error_starts)) << c.what << ": " << built.error();
  }
}

}  // namespace
}  // namespace quibra
