/*
 * Serializes the snapshot's threads into the dump: for each one its register context, its stack
 * bytes if there are any, and a fixed-size record pointing at both. The contexts and stacks are
 * appended first because the records need their final locations; the list itself goes in last, and
 * its location is the result.
 */
#include <cstring>

#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/minidump_format.h"
#include "minidump_writer/streams.h"

namespace vamu {

// Fields are written in file order, without padding: rax lands at offset 120, rip at 248 and the
// 512-byte FXSAVE image at 256, leaving 464 zero bytes up to 1232.
std::array<std::uint8_t, 1232> make_context(const GeneralRegisters& r, const FxsaveArea& fxsave) {
  ByteBuffer b(kContextSize);
  b.zeros(6 * 8);  // parameter home slots
  b.u32(kContextFull);
  b.u32(load_le<std::uint32_t>(fxsave, 24));  // MXCSR inside the FXSAVE image
  b.u16(r.cs);
  b.u16(r.ds);
  b.u16(r.es);
  b.u16(r.fs);
  b.u16(r.gs);
  b.u16(r.ss);
  b.u32(static_cast<std::uint32_t>(r.eflags));
  b.zeros(6 * 8);  // debug registers
  for (std::uint64_t v : {r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi, r.r8, r.r9, r.r10,
                          r.r11, r.r12, r.r13, r.r14, r.r15, r.rip}) {
    b.u64(v);
  }
  b.bytes(fxsave);
  b.zeros(kContextSize - b.size());  // vector registers and branch records
  std::array<std::uint8_t, 1232> out;
  std::memcpy(out.data(), b.view().data(), out.size());
  return out;
}

Result<Location> write_thread_list(StreamContext& ctx) {
  const auto& threads = ctx.snapshot.threads;
  if (threads.empty()) return fail("no thread could be read");
  // A record is 48 bytes, so three threads take 4 + 3 * 48 = 148.
  ByteBuffer list(4 + threads.size() * kThreadSize);
  list.u32(static_cast<std::uint32_t>(threads.size()));
  for (const ThreadSnapshot& t : threads) {
    const auto context = make_context(t.registers, t.fxsave);
    auto context_at = ctx.layout.append(context, 16);
    if (!context_at) return tl::unexpected(context_at.error());
    Location stack_at{};
    if (!t.stack.bytes.empty()) {
      auto s = ctx.layout.append(t.stack.bytes, 16);
      if (!s) return tl::unexpected(s.error());
      stack_at = *s;
      // Registers the stack bytes as dumped memory at the place they already occupy. A thread
      // without stack bytes adds no range and keeps an empty location in its record.
      ctx.memory.push_back(MemoryRange{t.stack.address, stack_at});
    }
    if (t.tid == ctx.snapshot.crashing_tid) ctx.crashing_context = *context_at;

    list.u32(static_cast<std::uint32_t>(t.tid));
    list.u32(0);                    // suspend count
    list.u32(0);                    // priority class
    list.u32(0);                    // priority
    list.u64(t.registers.fs_base);  // thread-local storage block
    list.u64(t.stack.address);
    list.u32(stack_at.size);
    list.u32(stack_at.rva);
    list.u32(context_at->size);
    list.u32(context_at->rva);
  }
  return ctx.layout.append(list.view());
}

}  // namespace vamu
