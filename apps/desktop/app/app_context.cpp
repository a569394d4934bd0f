/*
 * Runs a builder on a joinable thread and carries its outcome back through one heap-held Job. The
 * owner writes the builder before the thread is created and reads the result only after joining
 * it, so the Job needs no lock. The joined flag keeps take and the destructor from joining the
 * same thread twice.
 */
#include "app/app_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "platform/signal_stack.h"
#include "shell/assets.h"

namespace quibra {

namespace {
// 8 × 1,048,576 = 8,388,608 bytes.
constexpr std::size_t kContextStack = 8u << 20;
}  // namespace

// What passes between the owner and the context thread: the builder before the thread starts, the result once it
// is joined.
struct ContextBuild::Job {
  ContextBuilder build;
  pthread_t thread{};
  std::expected<std::unique_ptr<AssetTable>, std::string> result = std::unexpected(std::string());
};

namespace {

void* run_job(void* arg) {
  prepare_fatal_signal_stack();
  ContextBuild::Job& job = *static_cast<ContextBuild::Job*>(arg);
  // An exception leaving a thread's start routine would terminate the process, so both handlers
  // turn it into error text in the Job.
  try {
    auto table = job.build();
    if (!table)
      job.result = std::unexpected(std::string("界面资源没建成"));
    else if (!table->failure().empty())
      job.result = std::unexpected(table->failure());
    else
      job.result = std::move(table);
  } catch (const std::exception& e) {
    job.result = std::unexpected(std::string("界面资源没建成：") + e.what());
  } catch (...) {
    job.result = std::unexpected(std::string("界面资源没建成"));
  }
  return nullptr;
}

}  // namespace

ContextBuild::ContextBuild(ContextBuilder build) : job_(std::make_unique<Job>()) {
  job_->build = std::move(build);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  if (pthread_create(&job_->thread, &attr, run_job, job_.get()) != 0) {
    pthread_attr_destroy(&attr);
    std::fprintf(stderr, "趣布：建不起界面资源的线程\n");
    std::abort();
  }
  pthread_attr_destroy(&attr);
}

ContextBuild::~ContextBuild() {
  // The thread still uses the Job until it ends, and the Job is freed right after this body.
  if (!joined_) pthread_join(job_->thread, nullptr);
}

std::expected<std::unique_ptr<AssetTable>, std::string> ContextBuild::take() {
  if (!joined_) {
    pthread_join(job_->thread, nullptr);
    joined_ = true;
  }
  // Leaves an error behind, so a second call gets that sentence instead of a moved-from null
  // table.
  return std::exchange(job_->result, std::unexpected(std::string("界面资源已经取走了")));
}

ContextBuilder own_context() {
  return [] { return std::make_unique<AssetTable>(); };
}

std::expected<std::unique_ptr<AssetTable>, std::string> build_context(const ContextBuilder& build) {
  return ContextBuild(build).take();
}

std::expected<std::unique_ptr<AssetTable>, std::string> build_context() { return build_context(own_context()); }

}  // namespace quibra
