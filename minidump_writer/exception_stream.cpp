#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/minidump_format.h"
#include "minidump_writer/streams.h"

namespace vamu {

Result<Location> write_exception(StreamContext& ctx) {
  if (!ctx.crashing_context) return fail("the crashing thread's context was not written");
  const CrashSignal& sig = ctx.snapshot.signal;
  ByteBuffer b(kExceptionStreamSize);
  b.u32(static_cast<std::uint32_t>(ctx.snapshot.crashing_tid));
  b.u32(0);  // alignment
  // On Linux the exception code is the signal number and the flags its si_code.
  b.u32(sig.signo);
  b.u32(static_cast<std::uint32_t>(sig.code));
  b.u64(0);  // no nested exception record
  b.u64(sig.address);
  b.u32(0);  // parameter count
  b.u32(0);  // alignment
  b.zeros(15 * 8);
  b.u32(ctx.crashing_context->size);
  b.u32(ctx.crashing_context->rva);
  return ctx.layout.append(b.view());
}

}  // namespace vamu
