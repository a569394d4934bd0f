// The one reader of /proc/<pid>/stat and the other /proc files: names with spaces and parentheses, the fields after
// them, a process that is gone or ended and not yet reaped.
#include "platform/proc_stat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quibra {
namespace {

TEST(ProcStat, TheFieldsAreReadAfterTheLastParenthesis) {
  const auto plain = parse_proc_stat("4242 (chromium) S 17 4242 4242 0 -1 4194560 100 5 0 0 250 31 0 0 20 0 1 0\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "chromium");
  EXPECT_EQ(plain->state, 'S');
  EXPECT_EQ(plain->parent, 17);
  EXPECT_EQ(plain->group, 4242);
  EXPECT_EQ(plain->flags, 4194560u);
  EXPECT_EQ(plain->child_minor_faults, 5u);
  EXPECT_EQ(plain->user_ticks, 250u);
  EXPECT_EQ(plain->system_ticks, 31u);

  const auto odd = parse_proc_stat("9 (a) b (c)) Z 1 9 9 0 -1 0 0 0 0 0 7 8 0");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->name, "a) b (c)");
  EXPECT_EQ(odd->state, 'Z');
  EXPECT_EQ(odd->parent, 1);
  EXPECT_EQ(odd->group, 9);
  EXPECT_EQ(odd->user_ticks + odd->system_ticks, 15u);

  for (const char* broken : {"", "12 chromium S 1", "12 (x) S 1 2 3", "12 (x) SS 1 1 1 0 -1 0 0 0 0 0 1 1",
                             "12 (x) S one 1 1 0 -1 0 0 0 0 0 1 1"})
    EXPECT_FALSE(parse_proc_stat(broken)) << broken;
}

TEST(ProcStat, ALiveProcessAZombieAndAGoneOne) {
  const auto self = read_proc_stat(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_EQ(self->group, ::getpgrp());
  EXPECT_EQ(self->state, 'R');
  EXPECT_NE(read_proc_file(std::to_string(::getpid()), "cmdline").find("quibra"), std::string::npos);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Not reaped yet: a zombie until waited for. The child's end is awaited through the reader itself.
  std::optional<ProcStat> ended;
  for (int i = 0; i < 2000; ++i) {
    ended = read_proc_stat(child);
    if (ended && ended->state == 'Z') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, 'Z');
  EXPECT_EQ(ended->parent, ::getpid());
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(read_proc_stat(child));
  EXPECT_EQ(read_proc_file(std::to_string(child), "cmdline"), "");
}

}  // namespace
}  // namespace quibra
