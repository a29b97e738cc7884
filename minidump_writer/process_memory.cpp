/*
 * Copies memory out of another process. read, read_exact and read_string all go through read_some,
 * which tries process_vm_readv first and /proc/PID/mem second, each run by a worker with a
 * deadline. Once the file has delivered bytes, later reads go straight to it; once reading is
 * given up, later calls fail at once. Ranges in never_read_ are not touched, and the reasons for
 * leaving memory out collect in left_out_.
 */
#include "minidump_writer/process_memory.h"

#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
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

// Keeps each reason once, compared by its full text, so repeated reads of one excluded range add a
// single entry.
void ProcessMemory::note(std::string why) {
  if (std::find(left_out_.begin(), left_out_.end(), why) == left_out_.end()) {
    left_out_.push_back(std::move(why));
  }
}

ssize_t ProcessMemory::fast_read(std::uint64_t address, std::span<std::uint8_t> out) {
  const pid_t pid = pid_;
  // The lambda holds copies of the id and the address and writes to the buffer the worker passes
  // in. It returns errors as negative errno values, so one number carries either a length or a
  // failure.
  const auto r = worker_.run(out, [pid, address](std::uint8_t* to, std::size_t size) -> ssize_t {
    iovec local{to, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    const ssize_t n =
        retry_eintr([&] { return ::process_vm_readv(pid, &local, 1, &remote, 1, 0); });
    return n < 0 ? -errno : n;
  });
  return r ? *r : -ETIMEDOUT;
}

ssize_t ProcessMemory::slow_read(std::uint64_t address, std::span<std::uint8_t> out) {
  // Opened on first need and kept for later reads; a failed open is tried again next time.
  if (!proc_mem_.valid()) {
    const std::string path = "/proc/" + std::to_string(pid_) + "/mem";
    proc_mem_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!proc_mem_.valid()) return -errno;
  }
  const int fd = proc_mem_.get();
  const auto r = worker_.run(out, [fd, address](std::uint8_t* to, std::size_t size) -> ssize_t {
    const ssize_t n =
        retry_eintr([&] { return ::pread(fd, to, size, static_cast<off_t>(address)); });
    return n < 0 ? -errno : n;
  });
  return r ? *r : -ETIMEDOUT;
}

Result<std::size_t> ProcessMemory::read_some(std::uint64_t address, std::span<std::uint8_t> out) {
  const auto deadline_text = [this] {
    return "did not finish within " + std::to_string(worker_.deadline().count()) + " ms";
  };
  if (given_up()) {
    return fail("cannot read memory at " + address_text(address) +
                ": reading the process's memory was given up after a read that " + deadline_text());
  }
  std::size_t want = out.size();
  for (const AddressRange& r : never_read_) {
    if (address >= r.start && address < r.end) {
      note("the memory at " + address_text(r.start) + "-" + address_text(r.end) +
           " was left out: the process provides its pages itself (userfaultfd)");
      return fail("the memory at " + address_text(address) +
                  " is provided by the process itself (userfaultfd)");
    }
    // Shortens the read to stop where an excluded range begins: 0x3000 bytes from 0x1000 with a
    // range at 0x2000 become 0x1000 bytes. The start address stays fixed, so the order of the
    // ranges does not matter.
    if (r.start > address && r.start - address < want) {
      want = static_cast<std::size_t>(r.start - address);
    }
  }

  std::size_t done = 0;
  while (done < want) {
    const std::uint64_t at = address + done;
    const auto rest = out.subspan(done, want - done);
    // A negative start value sends the loop straight to slow_read when the fast call is skipped.
    ssize_t n = -ENOSYS;
    if (!use_proc_mem_) n = fast_read(at, rest);
    if (n < 0 && !given_up()) {
      // Whatever refused the fast read (a page that is not there, or a kernel or sandbox
      // that forbids the call with any error), the ptrace-guarded file may still read it.
      const ssize_t fast_error = n;
      n = slow_read(at, rest);
      if (n > 0) use_proc_mem_ = true;
      // Keeps the fast read's verdict of an unmapped page. Otherwise a file that cannot be opened
      // would turn an ordinary gap into a hard error.
      if (n < 0 && fast_error == -EFAULT && !given_up()) n = -EFAULT;
    }
    if (given_up()) {
      note("reading " + std::to_string(rest.size()) + " bytes at " + address_text(at) + " " +
           deadline_text() + ": the rest of the process's memory was left out");
      // Bytes already copied are still returned; the next call is refused at the top.
      if (done > 0) break;
      return fail("reading the memory at " + address_text(at) + " " + deadline_text());
    }
    if (n < 0) {
      // An unreadable page ends the block; anything else is a real failure.
      if (n == -EFAULT || n == -EIO || done > 0) break;
      return fail("cannot read memory at " + address_text(at) + ": " +
                  os_error_text(static_cast<int>(-n)));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // May be short or even 0 without being an error; read and read_exact decide what that means to
  // their callers.
  return done;
}

Result<std::vector<std::uint8_t>> ProcessMemory::read(std::uint64_t address, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  auto n = read_some(address, bytes);
  if (!n) return tl::unexpected(std::move(n.error()));
  if (*n == 0 && size > 0) return fail("memory at " + address_text(address) + " is not readable");
  bytes.resize(*n);
  return bytes;
}

Status ProcessMemory::read_exact(std::uint64_t address, std::span<std::uint8_t> out) {
  auto n = read_some(address, out);
  if (!n) return tl::unexpected(std::move(n.error()));
  if (*n != out.size()) return fail("memory at " + address_text(address) + " is not readable");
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
    // At 0x1ff0 this is 16, so the read ends at 0x2000 and the next round starts on the new page.
    const std::size_t page_left = 4096 - static_cast<std::size_t>(at % 4096);
    const std::size_t want = std::min({kChunk, page_left, max - s.size()});
    auto n = read_some(at, std::span(buf, want));
    if (!n || *n == 0) {
      // A failure after some characters returns what was read, so a result may be cut off, as it
      // also is at `max`.
      if (s.empty()) {
        if (!n) return tl::unexpected(std::move(n.error()));
        return fail("memory at " + address_text(at) + " is not readable");
      }
      break;
    }
    for (std::size_t i = 0; i < *n; ++i) {
      if (buf[i] == 0) return s;
      s.push_back(static_cast<char>(buf[i]));
    }
  }
  return s;
}

}  // namespace vamu
