// Reading an ELF image mapped in another process: its program headers, its GNU build id
// (from the PT_NOTE segments) and where its dynamic section lies.
#pragma once

#include <elf.h>

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "minidump_writer/process_memory.h"

namespace vamu {

struct ElfImage {
  std::uint64_t load_bias = 0;
  std::vector<std::uint8_t> build_id;  // empty when the image carries none
  std::uint64_t dynamic_address = 0;   // 0 when the image has no dynamic section
  std::uint64_t dynamic_size = 0;
};

// True when the memory at `address` starts with the ELF magic.
bool is_elf_at(ProcessMemory& memory, std::uint64_t address);

// Reads the image whose file offset 0 is mapped at `base`. Returns an error when its
// header or program headers cannot be read or are not a 64-bit ELF.
Result<ElfImage> read_elf_image(ProcessMemory& memory, std::uint64_t base);

// Reads `count` program headers at `address` (at most 4096). Returns an error when they
// cannot be read.
Result<std::vector<Elf64_Phdr>> read_program_headers(ProcessMemory& memory, std::uint64_t address,
                                                     std::size_t count);

// Completes `image` from program headers whose addresses are offset by `load_bias`:
// build id and dynamic section.
void read_image_details(ProcessMemory& memory, const std::vector<Elf64_Phdr>& headers,
                        ElfImage& image);

}  // namespace vamu
