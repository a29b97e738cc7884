// Read-only private file mappings, and the SIGBUS handler that puts zeros where one lost a
// page. Rules for that handler: only async-signal-safe calls (mmap, sigaction, raise), no
// allocation or locks; it reads the table of mappings through atomics alone.
#include "base/mapped_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace vamu {

namespace {

// The address ranges of the mappings alive; a free slot has begin 0.
struct MappedRange {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};
MappedRange g_mapped[MappedFile::kMaxMappedFiles];

std::once_flag g_handler_installed;
std::uintptr_t g_page_size = 4096;
// The SIGBUS action found when the handler was installed: what any other SIGBUS gets.
struct sigaction g_previous_action {};

bool in_a_mapping(std::uintptr_t address) {
  for (const MappedRange& range : g_mapped) {
    const std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
    if (begin != 0 && address >= begin && address < range.end.load(std::memory_order_acquire)) {
      return true;
    }
  }
  return false;
}

void on_bus_error(int number, siginfo_t* info, void* context) {
  // A read of a page the mapped file no longer has (cut short, or an I/O error on its
  // device): a page of zeros in its place, and the read runs again.
  if (info != nullptr && info->si_code > 0) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (in_a_mapping(address)) {
      void* page = reinterpret_cast<void*>(address & ~(g_page_size - 1));
      if (::mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
          MAP_FAILED) {
        return;
      }
    }
  }
  const struct sigaction& previous = g_previous_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(number, info, context);
    return;
  }
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
      previous.sa_handler != SIG_IGN) {
    previous.sa_handler(number);
    return;
  }
  // The default action and the signal once more: the process ends by it, as without the
  // handler.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(number, &default_action, nullptr);
  ::raise(number);
}

void install_handler() {
  if (const long page = ::sysconf(_SC_PAGESIZE); page > 0) {
    g_page_size = static_cast<std::uintptr_t>(page);
  }
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous_action);
}

// Enters a mapping into the table; false when the table is full.
bool enter(const std::uint8_t* data, std::size_t size) {
  std::call_once(g_handler_installed, install_handler);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  for (MappedRange& range : g_mapped) {
    std::uintptr_t free = 0;
    if (range.begin.compare_exchange_strong(free, begin, std::memory_order_acq_rel)) {
      range.end.store(begin + size, std::memory_order_release);
      return true;
    }
  }
  return false;
}

void leave(const std::uint8_t* data) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  for (MappedRange& range : g_mapped) {
    if (range.begin.load(std::memory_order_acquire) == begin) {
      range.end.store(0, std::memory_order_release);
      range.begin.store(0, std::memory_order_release);
      return;
    }
  }
}

}  // namespace

FileResult<MappedFile> MappedFile::map(const std::string& path) {
  auto file = open_regular_file_at(AT_FDCWD, path);
  if (!file) return tl::unexpected(file.error());
  const struct stat& st = file->status;
  const bool only_root = st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) return MappedFile(nullptr, 0, only_root);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->fd.get(), 0);
  if (data == MAP_FAILED) {
    return tl::unexpected<FileReadError>(FileReadError{errno, os_error_text(errno)});
  }
  if (!enter(static_cast<const std::uint8_t*>(data), size)) {
    ::munmap(data, size);
    return tl::unexpected<FileReadError>(FileReadError{ENOMEM, os_error_text(ENOMEM)});
  }
  // The mapping outlives the descriptor.
  return MappedFile(static_cast<const std::uint8_t*>(data), size, only_root);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      only_root_can_change_(other.only_root_can_change_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    only_root_can_change_ = other.only_root_can_change_;
  }
  return *this;
}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() {
  if (data_ == nullptr) return;
  leave(data_);
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace vamu
