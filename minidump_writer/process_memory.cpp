#include "minidump_writer/process_memory.h"

#include <fcntl.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/file_io.h"
namespace vamu {
std::string address_text(std::uint64_t address) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(address));
  return buf;
}

ssize_t ProcessMemory::read_some(std::uint64_t address, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n;
    if (!use_proc_mem_) {
      iovec local{out.data() + done, out.size() - done};
      iovec remote{reinterpret_cast<void*>(address + done), out.size() - done};
      n = retry_eintr([&] { return ::process_vm_readv(pid_, &local, 1, &remote, 1, 0); });
      if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
        // Some sandboxes forbid the call while the ptrace-guarded file still works.
        use_proc_mem_ = true;
        continue;
      }
    } else {
      if (!proc_mem_.valid()) {
        const std::string path = "/proc/" + std::to_string(pid_) + "/mem";
        proc_mem_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!proc_mem_.valid()) return -errno;
      }
      n = retry_eintr([&] {
        return ::pread(proc_mem_.get(), out.data() + done, out.size() - done,
                       static_cast<off_t>(address + done));
      });
    }
    if (n < 0) {
      // An unreadable page ends the block; anything else is a real failure.
      if (errno == EFAULT || errno == EIO) break;
      if (done > 0) break;
      return -errno;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

Result<std::vector<std::uint8_t>> ProcessMemory::read(std::uint64_t address, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  const ssize_t n = read_some(address, bytes);
  if (n < 0) {
    return fail("cannot read memory at " + address_text(address) + ": " +
                os_error_text(static_cast<int>(-n)));
  }
  if (n == 0 && size > 0) return fail("memory at " + address_text(address) + " is not readable");
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

Status ProcessMemory::read_exact(std::uint64_t address, std::span<std::uint8_t> out) {
  const ssize_t n = read_some(address, out);
  if (n < 0) {
    return fail("cannot read memory at " + address_text(address) + ": " +
                os_error_text(static_cast<int>(-n)));
  }
  if (static_cast<std::size_t>(n) != out.size()) {
    return fail("memory at " + address_text(address) + " is not readable");
  }
  return {};
}

Result<std::string> ProcessMemory::read_string(std::uint64_t address, std::size_t max) {
  std::string s;
  constexpr std::size_t kChunk = 256;
  while (s.size() < max) {
    std::uint8_t buf[kChunk];
    // Stay inside the current page so that a string ending just before an unmapped
    // page is still read.
    const std::uint64_t at = address + s.size();
    const std::size_t page_left = 4096 - static_cast<std::size_t>(at % 4096);
    const std::size_t want = std::min({kChunk, page_left, max - s.size()});
    const ssize_t n = read_some(at, std::span(buf, want));
    if (n <= 0) {
      if (s.empty()) {
        return fail(n < 0 ? "cannot read memory at " + address_text(at) + ": " +
                                os_error_text(static_cast<int>(-n))
                          : "memory at " + address_text(at) + " is not readable");
      }
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == 0) return s;
      s.push_back(static_cast<char>(buf[i]));
    }
  }
  return s;
}

}  // namespace vamu
