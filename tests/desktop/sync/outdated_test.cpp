// The updater's outdated flag reaches a service loop that waits with nothing to do: locked (no data key), off or
// with its keys lost, the loop looks again and shows "outdated", although the updater only bumps the restart
// counter and wakes nobody.
#include <gtest/gtest.h>

#include <atomic>

#include "db/kv.h"
#include "support/temp_folder.h"
#include "support/x_session.h"
#include "sync/sync_service.h"
#include "sync_app.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;

TEST(SyncOutdated, TheFlagReachesALoopThatWaitsWhileLocked) {
  testing::SyncApp c;
  testing::TempFolder cloud{"quibra-cloud"};
  ASSERT_TRUE(c.t.with_db([&](Database& d) {
    return kv_set(d, "sync_folder", write_folder_config(FolderConfig{cloud.path.string(), "书房"}));
  }));
  std::atomic<bool> too_old{false};
  c.services->outdated = [&too_old] { return too_old.load(); };
  start_sync_tasks(c.t.app);
  EXPECT_TRUE(testing::eventually([&] { return c.status().state == "locked"; }, 20s)) << c.status().state;
  // As the updater does it: the flag, then a restart asked for.
  too_old.store(true);
  request_sync_restart(c.t.app);
  EXPECT_TRUE(testing::eventually([&] { return c.status().state == "outdated"; }, 20s)) << c.status().state;
  stop_sync_tasks(c.t.app);
}

}  // namespace
}  // namespace quibra
