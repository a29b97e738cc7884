// Alternate signal stacks for the crash handler. A thread whose stack has run out (infinite
// recursion) can only run a handler on a stack of its own; without one the kernel kills the
// process and nothing is reported. Each thread's stack is mapped before any crash, with a
// guard page below it, and unmapped when the thread ends.
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "crash_client/client_internal.h"
#include "crash_client/crash_client.h"

namespace vamu {
namespace {

// What the handler itself needs on top of the kernel's signal frame, with room to spare (its
// own frames, and the dynamic linker's when it binds a function at the first call).
constexpr std::size_t kHandlerRoom = 32 * 1024;
// Never less than this, whatever the kernel says its frame needs.
constexpr std::size_t kMinimumSize = 64 * 1024;
// The signal frame when the kernel does not tell its size (before AT_MINSIGSTKSZ was given).
constexpr std::size_t kFallbackFrameSize = 4 * 1024;

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// Room for this CPU's signal frame (which grows with its register state) and the handler.
std::size_t usable_size() {
  std::size_t frame = static_cast<std::size_t>(::getauxval(AT_MINSIGSTKSZ));
  if (frame == 0) frame = kFallbackFrameSize;
  const std::size_t page = page_size();
  const std::size_t size = std::max(frame + kHandlerRoom, kMinimumSize);
  return (size + page - 1) / page * page;
}

// The stack this library gave the thread; unmapped when the thread ends.
class ThreadSignalStack {
 public:
  ThreadSignalStack() = default;
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  ~ThreadSignalStack() {
    if (mapping_ == nullptr) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == usable()) {
      // Still in use by this thread: the kernel must not deliver onto freed memory. A thread
      // that ends from a handler running on it keeps it (it cannot be taken away underfoot).
      if ((current.ss_flags & SS_ONSTACK) != 0) return;
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      if (::sigaltstack(&off, nullptr) != 0) return;
    }
    ::munmap(mapping_, mapping_size_);
  }

  Status give() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0) {
      return fail(detail::system_error(errno, "failed to read the thread's signal stack"));
    }
    // One the application set, or the one given here earlier, is kept.
    if ((current.ss_flags & SS_DISABLE) == 0) return {};
    if (mapping_ == nullptr) {
      const std::size_t page = page_size();
      const std::size_t size = usable_size() + page;
      void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (p == MAP_FAILED) {
        return fail(detail::system_error(errno, "failed to map a signal stack"));
      }
      // The guard page: a handler that runs past the end faults instead of writing over
      // whatever lies below.
      if (::mprotect(p, page, PROT_NONE) != 0) {
        const int err = errno;
        ::munmap(p, size);
        return fail(detail::system_error(err, "failed to protect the signal stack's guard page"));
      }
      mapping_ = p;
      mapping_size_ = size;
    }
    stack_t ss{};
    ss.ss_sp = usable();
    ss.ss_size = mapping_size_ - page_size();
    if (::sigaltstack(&ss, nullptr) != 0) {
      return fail(detail::system_error(errno, "failed to set the thread's signal stack"));
    }
    return {};
  }

 private:
  void* usable() const { return static_cast<char*>(mapping_) + page_size(); }

  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
};

thread_local ThreadSignalStack t_signal_stack;

}  // namespace

Status install_thread_signal_stack() { return t_signal_stack.give(); }

}  // namespace vamu
