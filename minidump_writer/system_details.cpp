/*
 * Gathers kernel names, processor identity and two system text files into plain structs. A source
 * that fails leaves its fields at their defaults or its error in place, so the caller gets a
 * result either way.
 */
#include "minidump_writer/system_details.h"

#include <cpuid.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <utility>

#include "minidump_writer/proc_files.h"

namespace vamu {

SystemDetails read_system_details() {
  SystemDetails d;
  utsname u{};
  if (::uname(&u) == 0) {
    d.sysname = u.sysname;
    d.release = u.release;
    d.version = u.version;
    d.machine = u.machine;
  }
  const long n = ::sysconf(_SC_NPROCESSORS_CONF);
  // sysconf returns -1 on failure, which is stored as 0 and so means unknown.
  d.cpu_count = n > 0 ? static_cast<std::uint32_t>(n) : 0;

  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    // Leaf 0 spells the vendor name in the order ebx, edx, ecx; it is saved before the leaf 1 call
    // overwrites these registers.
    d.cpu_vendor = {ebx, edx, ecx};
    const bool amd = ebx == 0x68747541 && edx == 0x69746E65 && ecx == 0x444D4163;  // AuthenticAMD
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
      d.cpu_version = eax;
      d.cpu_features = edx;
    }
    if (amd && __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) d.cpu_amd_extended = edx;
  }
  return d;
}

MachineFacts read_machine_facts(std::size_t max_file_bytes) {
  MachineFacts facts;
  facts.system = read_system_details();
  facts.cpuinfo = read_proc_file("/proc/cpuinfo", max_file_bytes);
  facts.lsb_release = read_proc_file("/etc/lsb-release", max_file_bytes);
  // When both files fail, the error kept is the one for /etc/lsb-release.
  if (!facts.lsb_release) {
    auto os = read_proc_file("/etc/os-release", max_file_bytes);
    if (os) facts.lsb_release = std::move(os);
  }
  return facts;
}

}  // namespace vamu
