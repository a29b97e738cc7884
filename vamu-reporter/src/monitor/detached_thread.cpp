// pthread rather than std::thread: a failed start is an error value, not an exception.
#include "vamu-reporter/src/monitor/detached_thread.h"

#include <pthread.h>

#include <memory>
#include <string>

namespace vamu {
namespace {
void* run_body(void* p) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(p));
  (*body)();
  return nullptr;
}
}  // namespace

Status start_detached_thread(std::string_view name, std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int rc = ::pthread_create(&thread, nullptr, run_body, owned.get());
  if (rc != 0) return fail(os_error(rc));
  owned.release();  // the thread owns it now
  if (!name.empty()) ::pthread_setname_np(thread, std::string(name.substr(0, 15)).c_str());
  ::pthread_detach(thread);
  return {};
}

}  // namespace vamu
