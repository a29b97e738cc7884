#include "minidump_writer/stack_capture.h"

#include <algorithm>
#include <optional>

#include "minidump_writer/process_memory.h"

namespace vamu {

const Mapping* find_mapping(const std::vector<Mapping>& mappings, std::uint64_t address) {
  auto it = std::upper_bound(mappings.begin(), mappings.end(), address,
                             [](std::uint64_t a, const Mapping& m) { return a < m.start; });
  if (it == mappings.begin()) return nullptr;
  --it;
  return address < it->end ? &*it : nullptr;
}

const Mapping* mapping_above(const std::vector<Mapping>& mappings, std::uint64_t address) {
  auto it = std::upper_bound(mappings.begin(), mappings.end(), address,
                             [](std::uint64_t a, const Mapping& m) { return a < m.start; });
  return it == mappings.end() ? nullptr : &*it;
}

namespace {

std::string stack_pointer_problem(std::uint64_t sp, pid_t tid, std::string_view what) {
  return "the stack pointer " + address_text(sp) + " of thread " + std::to_string(tid) + " is " +
         std::string(what);
}

// Where a thread's stack may be taken from and up to: from the stack pointer less the red
// zone to the top of its mapping. An overflowed stack has its pointer in a guard page or the
// guard gap below it: then the stack is taken from just above. Nothing when the pointer is
// nowhere near readable memory.
struct Span {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};
std::optional<Span> stack_span(const std::vector<Mapping>& mappings, const StackThread& t,
                               std::vector<std::string>& soft_errors) {
  const Mapping* m = find_mapping(mappings, t.sp);
  if (m == nullptr) {
    m = mapping_above(mappings, t.sp);
    if (m == nullptr || m->start - t.sp > kStackGuardGap + kRedZone || !m->readable) {
      soft_errors.push_back(stack_pointer_problem(t.sp, t.tid, "not in mapped memory"));
      return std::nullopt;
    }
    return Span{m->start, m->end};
  }
  if (!m->readable) {
    const Mapping* above = find_mapping(mappings, m->end);
    if (above == nullptr || !above->readable) {
      soft_errors.push_back(stack_pointer_problem(t.sp, t.tid, "in unreadable memory"));
      return std::nullopt;
    }
    return Span{above->start, above->end};
  }
  return Span{t.sp - std::min(kRedZone, t.sp - m->start), m->end};
}

}  // namespace

std::vector<StackRange> plan_stack_captures(const std::vector<Mapping>& mappings,
                                            std::span<const StackThread> threads,
                                            const StackLimits& limits,
                                            std::vector<std::string>& soft_errors) {
  const std::size_t n = threads.size();
  std::vector<std::optional<Span>> spans(n);
  for (std::size_t i = 0; i < n; ++i) spans[i] = stack_span(mappings, threads[i], soft_errors);

  // A stack ends where the next one up begins: below another thread's stack pointer lies
  // that thread's stack, not this one's. Two threads whose stacks begin at the same place
  // share it; it is kept once, with the one served first.
  std::vector<std::size_t> by_address;
  for (std::size_t i = 0; i < n; ++i) {
    if (spans[i]) by_address.push_back(i);
  }
  std::stable_sort(by_address.begin(), by_address.end(),
                   [&](std::size_t a, std::size_t b) { return spans[a]->low < spans[b]->low; });
  std::vector<std::uint64_t> want(n, 0);
  std::size_t kept = 0;  // the last thread given its stack, by address
  for (std::size_t k = 0; k < by_address.size(); ++k) {
    Span& s = *spans[by_address[k]];
    if (k > 0 && spans[kept]->low == s.low) {
      soft_errors.push_back("the stack of thread " + std::to_string(threads[by_address[k]].tid) +
                            " begins where that of thread " + std::to_string(threads[kept].tid) +
                            " does and is kept once, with that thread");
      spans[by_address[k]].reset();
      continue;
    }
    kept = by_address[k];
    for (std::size_t j = k + 1; j < by_address.size(); ++j) {
      const std::uint64_t next = spans[by_address[j]]->low;
      if (next > s.low) {
        s.high = std::min(s.high, next);
        break;
      }
    }
    want[by_address[k]] = std::min<std::uint64_t>(s.high - s.low, limits.max_per_thread);
  }

  // The budget: a little for every thread first, so each keeps the frames it is in, then all
  // it may have for the crashing thread, then for the others in their order.
  std::vector<std::uint64_t> granted(n, 0);
  std::uint64_t left = limits.total;
  for (std::size_t i = 0; i < n; ++i) {
    granted[i] = std::min<std::uint64_t>({want[i], limits.min_per_thread, left});
    left -= granted[i];
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t more = std::min(want[i] - granted[i], left);
    granted[i] += more;
    left -= more;
  }
  std::size_t cut_threads = 0;
  std::uint64_t cut_bytes = 0;
  std::vector<StackRange> ranges(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (granted[i] < want[i]) {
      ++cut_threads;
      cut_bytes += want[i] - granted[i];
    }
    if (spans[i]) ranges[i] = {spans[i]->low, static_cast<std::size_t>(granted[i])};
  }
  if (cut_threads > 0) {
    soft_errors.push_back("thread stacks were cut to " + std::to_string(limits.total) +
                          " bytes in all: " + std::to_string(cut_threads) +
                          " threads kept only part of theirs (" + std::to_string(cut_bytes) +
                          " bytes left out)");
  }
  return ranges;
}

}  // namespace vamu
