#include "app/app_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/signal_stack.h"
#include "shell/assets.h"

namespace quibra {

namespace {

constexpr std::size_t kContextStack = 8u << 20;

// What passes between the caller and the context thread.
struct Job {
  const ContextBuilder* build;
  std::expected<std::unique_ptr<AssetTable>, std::string> result = std::unexpected(std::string());
};

void* run_job(void* arg) {
  prepare_fatal_signal_stack();
  Job& job = *static_cast<Job*>(arg);
  try {
    auto table = (*job.build)();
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

std::expected<std::unique_ptr<AssetTable>, std::string> build_context(const ContextBuilder& build) {
  Job job{&build};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, run_job, &job) != 0) {
    pthread_attr_destroy(&attr);
    std::fprintf(stderr, "趣布：建不起界面资源的线程\n");
    std::abort();
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return std::move(job.result);
}

std::expected<std::unique_ptr<AssetTable>, std::string> build_context() {
  return build_context([] { return std::make_unique<AssetTable>(); });
}

}  // namespace quibra
