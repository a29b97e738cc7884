/*
 * Finds an image's load bias, dynamic section and GNU build id by reading its headers out of
 * another process's memory. read_elf_image starts from the ELF header at the base address, fetches
 * the program headers and derives the bias. It then calls read_image_details, which needs the bias
 * already set because it turns segment addresses into process addresses.
 */
#include "minidump_writer/elf_image.h"

#include <cstring>
#include <string_view>

namespace vamu {
namespace {

constexpr std::size_t kMaxProgramHeaders = 4096;
constexpr std::size_t kMaxNoteBytes = 64 * 1024;

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The GNU build id in a block of notes, or empty.
std::vector<std::uint8_t> find_build_id(const std::vector<std::uint8_t>& notes) {
  std::size_t at = 0;
  while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
    Elf64_Nhdr h;
    std::memcpy(&h, notes.data() + at, sizeof h);
    // At offset 0, a 4-byte name and a 20-byte descriptor put the name at 12, the descriptor at 16
    // and the next note at 36.
    const std::size_t name_at = at + sizeof h;
    const std::size_t desc_at = name_at + align4(h.n_namesz);
    const std::size_t next = desc_at + align4(h.n_descsz);
    // The sizes come from the process's memory, so a note that runs past the block ends the search
    // before its name or descriptor is touched.
    if (h.n_namesz > notes.size() || h.n_descsz > notes.size() || next > notes.size()) break;
    const std::string_view name(reinterpret_cast<const char*>(notes.data() + name_at), h.n_namesz);
    // The name's size counts its terminating NUL, hence four characters.
    if (h.n_type == NT_GNU_BUILD_ID && name == std::string_view("GNU\0", 4) && h.n_descsz > 0) {
      return {notes.begin() + static_cast<std::ptrdiff_t>(desc_at),
              notes.begin() + static_cast<std::ptrdiff_t>(desc_at + h.n_descsz)};
    }
    at = next;
  }
  return {};
}

}  // namespace

bool is_elf_at(ProcessMemory& memory, std::uint64_t address) {
  std::uint8_t magic[SELFMAG];
  return memory.read_exact(address, magic).has_value() && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

Result<std::vector<Elf64_Phdr>> read_program_headers(ProcessMemory& memory, std::uint64_t address,
                                                     std::size_t count) {
  // The cap bounds the allocation to 4096 * 56 bytes, 224 KiB, whatever count the header claims.
  if (count == 0 || count > kMaxProgramHeaders) {
    return fail("the image has " + std::to_string(count) + " program headers");
  }
  std::vector<Elf64_Phdr> headers(count);
  auto r = memory.read_exact(address, std::span(reinterpret_cast<std::uint8_t*>(headers.data()),
                                                count * sizeof(Elf64_Phdr)));
  if (!r) return tl::unexpected(r.error());
  return headers;
}

void read_image_details(ProcessMemory& memory, const std::vector<Elf64_Phdr>& headers,
                        ElfImage& image) {
  for (const Elf64_Phdr& ph : headers) {
    if (ph.p_type == PT_DYNAMIC) {
      image.dynamic_address = image.load_bias + ph.p_vaddr;
      image.dynamic_size = ph.p_memsz;
    }
    // The first build id found is kept; a segment that has none or cannot be read leaves the
    // search open to the next.
    if (ph.p_type == PT_NOTE && image.build_id.empty() && ph.p_filesz > 0) {
      auto notes = memory.read(
          image.load_bias + ph.p_vaddr,
          static_cast<std::size_t>(std::min<std::uint64_t>(ph.p_filesz, kMaxNoteBytes)));
      if (notes) image.build_id = find_build_id(*notes);
    }
  }
}

Result<ElfImage> read_elf_image(ProcessMemory& memory, std::uint64_t base) {
  Elf64_Ehdr eh;
  auto r = memory.read_exact(base, std::span(reinterpret_cast<std::uint8_t*>(&eh), sizeof eh));
  if (!r) return tl::unexpected(r.error());
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_phentsize != sizeof(Elf64_Phdr)) {
    return fail("the image is not a 64-bit ELF file");
  }
  auto headers = read_program_headers(memory, base + eh.e_phoff, eh.e_phnum);
  if (!headers) return tl::unexpected(headers.error());

  ElfImage image;
  // The lowest loadable segment is the one mapped from file offset 0.
  bool found_load = false;
  std::uint64_t first_vaddr = 0, first_offset = 0;
  for (const Elf64_Phdr& ph : *headers) {
    if (ph.p_type == PT_LOAD && (!found_load || ph.p_vaddr < first_vaddr)) {
      found_load = true;
      first_vaddr = ph.p_vaddr;
      first_offset = ph.p_offset;
    }
  }
  if (!found_load) return fail("the image has no loadable segment");
  // A first segment with address 0x201000 and offset 0x1000 puts file offset 0 at 0x200000, so the
  // bias is base minus that. If the unsigned subtraction wraps, adding a segment address wraps it
  // back.
  image.load_bias = base - (first_vaddr - first_offset);
  read_image_details(memory, *headers, image);
  return image;
}

}  // namespace vamu
