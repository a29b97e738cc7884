// CPU facts: leaf 1 decoding, register texts, /proc/cpuinfo microcode lines, the context and
// tags built from them, and the real processor compared with what the kernel reports.
#include "vamu-reporter/src/upload/cpu_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "test_support/case_name.h"

namespace vamu {
namespace {

struct SignatureCase {
  const char* name;
  std::uint32_t eax;
  CpuSignature expected;
};

constexpr std::uint32_t leaf1(std::uint32_t stepping, std::uint32_t model, std::uint32_t family,
                              std::uint32_t ext_model, std::uint32_t ext_family) {
  return stepping | model << 4 | family << 8 | ext_model << 16 | ext_family << 20;
}

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class Leaf1Table : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(Leaf1Table, FamilyModelStepping) {
  EXPECT_EQ(cpu_signature_from_leaf1(GetParam().eax), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Leaf1Table,
    ::testing::Values(
        // Base family 6: the extended model counts.
        SignatureCase{"Family6ExtendedModelCounts", leaf1(10, 14, 6, 9, 0), {6, 158, 10}},
        // Base family 15: extended family and model both count.
        SignatureCase{"Family15ExtendedFamilyAndModelCount", leaf1(0, 1, 15, 7, 8), {23, 113, 0}},
        // Base family 5: both extended fields are ignored.
        SignatureCase{"Family5ExtendedFieldsIgnored", leaf1(3, 4, 5, 1, 3), {5, 4, 3}},
        // Processor type and reserved bits do not leak in.
        SignatureCase{"TypeAndReservedBitsIgnored",
                      leaf1(2, 5, 6, 8, 0) | 0x3000u | 0xF0000000u,
                      {6, 133, 2}},
        SignatureCase{"EveryFieldAtItsHighest", leaf1(15, 15, 15, 15, 255), {270, 255, 15}}),
    vamu::testing::RowName());

struct TextCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RegisterTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(RegisterTextTable, CutTrimmedOrAbsent) {
  const std::string& b = GetParam().bytes;
  std::vector<std::uint8_t> bytes(b.begin(), b.end());
  EXPECT_EQ(cpu_text_from_bytes(bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterTextTable,
    ::testing::Values(TextCase{"Plain", "GenuineIntel", "GenuineIntel"},
                      TextCase{"SpacesTrimmed", "  AuthenticAMD  ", "AuthenticAMD"},
                      TextCase{"CutAtNul", std::string("Intel(R)\0garbage", 16), "Intel(R)"},
                      TextCase{"OnlyNuls", std::string("\0\0\0\0", 4), std::nullopt},
                      TextCase{"OnlySpaces", "            ", std::nullopt},
                      TextCase{"UnicodeSpacesTrimmed",
                               "\t\xE3\x80\x80"
                               "Brand\xC2\xA0",
                               "Brand"},
                      TextCase{"NotUtf8", "Bad\xFF", std::nullopt},
                      TextCase{"Empty", "", std::nullopt}),
    vamu::testing::RowName());

struct MicrocodeCase {
  const char* name;
  std::string cpuinfo;
  std::optional<std::uint32_t> expected;
};

void PrintTo(const MicrocodeCase& c, std::ostream* os) { *os << c.name; }

class MicrocodeTable : public ::testing::TestWithParam<MicrocodeCase> {};

TEST_P(MicrocodeTable, FirstValidLine) {
  EXPECT_EQ(microcode_from_cpuinfo(GetParam().cpuinfo), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MicrocodeTable,
    ::testing::Values(
        MicrocodeCase{"FirstProcessorCounts",
                      "processor\t: 0\nmicrocode\t: 0xf0\n\nprocessor\t: 1\nmicrocode\t: 0xaa\n",
                      0xF0},
        MicrocodeCase{"UpperCasePrefix", "microcode\t: 0XF0\n", 0xF0},
        MicrocodeCase{"PlusSign", "microcode : 0x+1f", 0x1F},
        MicrocodeCase{"LeadingZerosUpToU32", "microcode: 0x00000000ffffffff\r\n", 0xFFFFFFFFu},
        MicrocodeCase{"SpacesAroundAndZero", "  microcode  :  0x0  \n", 0},
        // Skipped lines do not stop the search.
        MicrocodeCase{"InvalidLinesSkipped",
                      "microcode : 240\nmicrocode : 0x\nmicrocode : 0x-1\n"
                      "microcode : 0x100000000\nmicrocode : 0xfg\nmicrocode : 0x2a\n",
                      0x2A},
        MicrocodeCase{"DecimalIsNotAccepted", "microcode : 240\n", std::nullopt},
        MicrocodeCase{"OtherKeysNotTaken", "microcodes : 0x1\nmicro code : 0x2\nmicrocode 0x3\n",
                      std::nullopt},
        MicrocodeCase{"KeyInsideAnotherValue", "model name : x: microcode : 0x5\n", std::nullopt},
        MicrocodeCase{"Empty", "", std::nullopt}),
    vamu::testing::RowName());

TEST(MicrocodeText, LowerCaseWithoutLeadingZeros) {
  EXPECT_EQ(microcode_text(0), "0x0");
  EXPECT_EQ(microcode_text(0xF0), "0xf0");
  EXPECT_EQ(microcode_text(0xFFFFFFFFu), "0xffffffff");
}

struct ContextCase {
  const char* name;
  CpuInfo info;
  CpuContext expected;
};

void PrintTo(const ContextCase& c, std::ostream* os) { *os << c.name; }

class ContextTable : public ::testing::TestWithParam<ContextCase> {};

TEST_P(ContextTable, ObjectAndTags) {
  EXPECT_EQ(cpu_context_from(GetParam().info), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContextTable,
    ::testing::Values(ContextCase{"all",
                                  {"GenuineIntel", "Intel Core", CpuSignature{6, 158, 10}, 0xF0},
                                  {{"GenuineIntel", "Intel Core", CpuSignature{6, 158, 10}, "0xf0"},
                                   {{"cpu.brand", "Intel Core"}, {"cpu.microcode", "0xf0"}}}},
                      ContextCase{"none", {}, {}},
                      ContextCase{"microcode only",
                                  {std::nullopt, std::nullopt, std::nullopt, 0},
                                  {{std::nullopt, std::nullopt, std::nullopt, "0x0"},
                                   {{"cpu.microcode", "0x0"}}}},
                      ContextCase{
                          "vendor only",
                          {"AuthenticAMD", std::nullopt, std::nullopt, std::nullopt},
                          {{"AuthenticAMD", std::nullopt, std::nullopt, std::nullopt}, {}}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

std::map<std::string, std::string> first_cpuinfo_block() {
  std::ifstream in("/proc/cpuinfo");
  std::map<std::string, std::string> fields;
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(key.find_last_not_of(" \t") + 1);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    fields[key] = value;
  }
  return fields;
}

// The kernel decodes the same CPUID leaves: our reading must agree with it.
TEST(ReadCpuInfo, AgreesWithTheKernel) {
  const auto kernel = first_cpuinfo_block();
  ASSERT_TRUE(kernel.contains("vendor_id"));
  const CpuInfo info = read_cpu_info();
  EXPECT_EQ(info.vendor, kernel.at("vendor_id"));
  if (kernel.contains("model name") && info.brand) {
    EXPECT_EQ(*info.brand, kernel.at("model name"));
  }
  ASSERT_TRUE(info.signature);
  EXPECT_EQ(std::to_string(info.signature->family), kernel.at("cpu family"));
  EXPECT_EQ(std::to_string(info.signature->model), kernel.at("model"));
  EXPECT_EQ(std::to_string(info.signature->stepping), kernel.at("stepping"));
  if (kernel.contains("microcode")) {
    ASSERT_TRUE(info.microcode);
    EXPECT_EQ(microcode_text(*info.microcode), kernel.at("microcode"));
  } else {
    EXPECT_FALSE(info.microcode);
  }
  const CpuContext context = cpu_context();
  EXPECT_EQ(context, cpu_context_from(info));
}

}  // namespace
}  // namespace vamu
