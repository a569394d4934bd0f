// The synced-row convergence run at a large size: two computers over several seeds (every problem count must be
// 0), then three computers, printing the same counts and the time each run took. With three computers a note edit
// that already reached one computer can meet a newer edit made elsewhere without either side holding it dirty;
// the merge rule then keeps the newer edit only, and the run counts those edits as lost.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "synced/convergence.h"

using Clock = std::chrono::steady_clock;

int main() {
  using quibra::testing::ConvergenceOutcome;
  using quibra::testing::run_convergence;
  int failures = 0;
  struct Run {
    int computers, steps;
    std::uint64_t seeds;
  };
  for (const Run run : {Run{2, 4'000, 5}, Run{3, 4'000, 3}}) {
    for (std::uint64_t seed = 1; seed <= run.seeds; ++seed) {
      const auto start = Clock::now();
      const ConvergenceOutcome out = run_convergence({.seed = seed, .computers = run.computers, .steps = run.steps});
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf(
          "synced convergence %d computers seed %llu steps %d: %6.1f s  edits %lld exchanges %lld merged %lld "
          "copies %lld | differing %lld lost %lld repeated %lld missing files %lld links %lld dirty %lld\n",
          run.computers, static_cast<unsigned long long>(seed), run.steps, seconds,
          static_cast<long long>(out.note_edits), static_cast<long long>(out.exchanges),
          static_cast<long long>(out.rows_merged), static_cast<long long>(out.conflict_copies),
          static_cast<long long>(out.differing_rows), static_cast<long long>(out.lost_edits),
          static_cast<long long>(out.repeated_copies), static_cast<long long>(out.missing_files),
          static_cast<long long>(out.wrong_links), static_cast<long long>(out.dirty_left));
      const bool converged = out.differing_rows == 0 && out.repeated_copies == 0 && out.missing_files == 0 &&
                             out.wrong_links == 0 && out.dirty_left == 0;
      if (!converged || (run.computers == 2 && out.lost_edits != 0)) {
        std::printf("  first problem: %s\n", out.first_problem.c_str());
        ++failures;
      } else if (out.lost_edits != 0) {
        std::printf("  first lost edit: %s\n", out.first_problem.c_str());
      }
    }
  }
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
