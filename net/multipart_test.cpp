// The gzip member and the multipart body, read back with zlib and Python's MIME parser.
#include "net/multipart.h"

#include <gtest/gtest.h>

#include <random>

#include "net/gzip.h"
#include "net/testing/test_support.h"
#include "test_support/case_name.h"

namespace vamu {
namespace {

// Checks the gzip member and the form body byte for byte and by unpacking them again.
// sample_dump() makes the input, the compressor or the body builder takes it, and the unpacked
// result must equal that input. Two parameterized suites repeat this over dump sizes and over
// combinations of event, file name and dump.
std::string sample_dump(std::size_t size) {
  // Half repetitive, half random: compressible like a real dump, but not trivially.
  std::string data(size, '\0');
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(42);
  for (std::size_t i = 0; i < size; ++i) {
    // Blocks of 4096 bytes alternate: bytes 0 to 4095 count up modulo 251, bytes 4096 to 8191 are
    // random, and so on.
    data[i] = (i / 4096) % 2 == 0 ? static_cast<char>(i % 251) : static_cast<char>(rng());
  }
  // Without the size check, replace() would grow a 1-byte sample to 4 bytes.
  if (size >= 4) data.replace(0, 4, "MDMP");
  return data;
}

class GzipSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(GzipSizes, HeaderTrailerAndRoundTrip) {
  const std::string dump = sample_dump(GetParam());
  const auto gz = gzip_compress(dump);
  ASSERT_TRUE(gz) << gz.error().message();
  // ID1 ID2 CM FLG, MTIME 0, XFL 0, OS 255.
  ASSERT_GE(gz->size(), 18u);
  // The explicit length 10 is needed because the literal holds zero bytes, at which a plain C
  // string would end.
  EXPECT_EQ(gz->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  // ISIZE: the length modulo 2^32, little-endian.
  const auto* tail = reinterpret_cast<const unsigned char*>(gz->data() + gz->size() - 4);
  // For 1 << 20 bytes the four trailer bytes are 00 00 10 00. The last one is cast first because a
  // byte promotes to int, where a shift by 24 can reach the sign bit.
  const std::uint32_t isize =
      tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<std::uint32_t>(tail[3]) << 24;
  EXPECT_EQ(isize, static_cast<std::uint32_t>(dump.size()));
  EXPECT_EQ(testing::gunzip(*gz), dump);
}

// 0 and 1 stay below the "MDMP" mark, 4096 is one patterned block, and 1 << 20 mixes 256 blocks of
// both kinds.
INSTANTIATE_TEST_SUITE_P(Sizes, GzipSizes, ::testing::Values(0, 1, 4096, 1 << 20),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

TEST(Gzip, EmptyInputIsHeaderEmptyStreamAndZeroTrailer) {
  const auto gz = gzip_compress({});
  ASSERT_TRUE(gz);
  // The trailer is the CRC-32 and the length, four bytes each, and both are 0 for empty input.
  EXPECT_EQ(gz->substr(gz->size() - 8), std::string(8, '\0'));
  EXPECT_EQ(testing::gunzip(*gz), "");
}

// The system's gzip reads our member too, through a file.
TEST(Gzip, SystemGzipDecompressesIt) {
  const std::string dump = sample_dump(200000);
  testing::TempDir dir;
  testing::write_file(dir.file("dump.dmp.gz"), *gzip_compress(dump));
  const auto result = testing::run_command("gzip -d -c " + dir.file("dump.dmp.gz"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, dump);
}

TEST(Multipart, ExactBytes) {
  const auto body = build_minidump_body("{\"a\":1}", "x.dmp", std::string_view("MDMP"));
  ASSERT_TRUE(body);
  // Compressed apart from the body, so the comparison also relies on equal input giving equal gzip
  // bytes.
  const std::string gz = *gzip_compress(std::string_view("MDMP"));
  const std::string expected =
      "------VamuReporterBoundary7x9k2m4p\r\n"
      "Content-Disposition: form-data; name=\"sentry\"\r\n"
      "\r\n"
      "{\"a\":1}\r\n"
      "------VamuReporterBoundary7x9k2m4p\r\n"
      "Content-Disposition: form-data; name=\"upload_file_minidump\"; filename=\"x.dmp.gz\"\r\n"
      "Content-Type: application/gzip\r\n"
      "\r\n" +
      gz +
      "\r\n"
      "------VamuReporterBoundary7x9k2m4p--\r\n";
  EXPECT_EQ(*body, expected);
  EXPECT_EQ(multipart_content_type(),
            "multipart/form-data; boundary=----VamuReporterBoundary7x9k2m4p");
}

struct BodyCase {
  const char* name;
  std::string event_json;
  std::string file_name;
  std::size_t dump_size;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class MultipartParsed : public ::testing::TestWithParam<BodyCase> {};

// Python's MIME parser finds two parts: the event as it was and the dump, gzip-compressed.
TEST_P(MultipartParsed, SplitsIntoEventAndCompressedDump) {
  const BodyCase& c = GetParam();
  const std::string dump = sample_dump(c.dump_size);
  const auto body = build_minidump_body(c.event_json, c.file_name, dump);
  ASSERT_TRUE(body);
  const auto parts = testing::split_multipart(multipart_content_type(), *body);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "sentry");
  // The event must be a plain field: neither a file name nor a content type may appear on it.
  EXPECT_FALSE(parts[0].filename);
  EXPECT_FALSE(parts[0].content_type);
  EXPECT_EQ(parts[0].payload, c.event_json);
  EXPECT_EQ(parts[1].name, "upload_file_minidump");
  EXPECT_EQ(parts[1].filename, c.file_name + ".gz");
  EXPECT_EQ(parts[1].content_type, "application/gzip");
  EXPECT_EQ(testing::gunzip(parts[1].payload), dump);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, MultipartParsed,
    ::testing::Values(BodyCase{"EmptyDump", "{\"event_id\":\"0123\"}", "20240101-120000.dmp", 0},
                      BodyCase{"ChineseEventAndLargeDump",
                               "{\"message\":{\"formatted\":\"\xE5\xB4\xA9\xE6\xBA\x83\"}}",
                               "crash.dmp", 300000},
                      BodyCase{"ChineseFileName", "{}", "\xE5\xB4\xA9.dmp", 17}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu
