// Two computers that edit, delete, restore and purge on their own and exchange their changed rows in random
// batches and orders end with the same rows, every note edit kept or preserved once as a conflict copy, and every
// live attachment file still in place. Seeded and repeatable; a larger run is in bench/synced.
#include "synced/convergence.h"

#include <gtest/gtest.h>

namespace quibra::testing {
namespace {

TEST(Convergence, TwoDatabasesEndIdenticalWithNothingLost) {
  for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    const ConvergenceOutcome out = run_convergence({.seed = seed, .computers = 2, .steps = 250});
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ": " << out.first_problem);
    EXPECT_EQ(out.differing_rows, 0);
    EXPECT_EQ(out.lost_edits, 0);
    EXPECT_EQ(out.repeated_copies, 0);
    EXPECT_EQ(out.missing_files, 0);
    EXPECT_EQ(out.wrong_links, 0);
    EXPECT_EQ(out.dirty_left, 0);
    // The run is only worth something when it met conflicts and merged rows.
    EXPECT_GT(out.note_edits, 20);
    EXPECT_GT(out.rows_merged, 50);
  }
}

TEST(Convergence, TheSameSeedGivesTheSameRun) {
  const ConvergenceOutcome a = run_convergence({.seed = 7, .computers = 2, .steps = 120});
  const ConvergenceOutcome b = run_convergence({.seed = 7, .computers = 2, .steps = 120});
  EXPECT_EQ(a.rows_merged, b.rows_merged);
  EXPECT_EQ(a.conflict_copies, b.conflict_copies);
  EXPECT_EQ(a.note_edits, b.note_edits);
}

}  // namespace
}  // namespace quibra::testing
