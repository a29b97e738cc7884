// Test helpers: commands, Node's URL parser.
#include "net/testing/test_support.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace vamu::testing {

// Runs shell commands and turns their results into values that tests can compare with.
// split_multipart and node_url_hrefs share one path: they write their input to files in a TempDir,
// start Python or Node through run_command, and rebuild the values from the text it printed, with
// hex_encode and hex_decode carrying arbitrary bytes across. run_command itself doesn't throw on
// failure: a command that can't be started or doesn't exit normally leaves status at -1, so
// callers must check status before they use output. gunzip stands apart and works in memory with
// zlib.
CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up give a table index of 8 to 15 after
  // the shift; a signed char could go negative.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::string hex_decode(std::string_view hex) {
  std::string out;
  // Takes two digits at a time, so an unpaired last digit is dropped: "4a5" gives the single byte
  // 0x4a. A pair that doesn't start with a hex digit makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::vector<MultipartPart> split_multipart(std::string_view content_type, std::string_view body) {
  TempDir dir;
  write_file(dir.file("body"), body);
  write_file(dir.file("content_type"), content_type);
  // Each part comes back as one line of "x"-prefixed hex fields; "-" marks an absent one.
  static constexpr const char* kScript = R"PY(
import email.parser, email.policy, sys
d = sys.argv[1]
ct = open(d + "/content_type", "rb").read()
head = b"Content-Type: " + ct + b"\r\nMIME-Version: 1.0\r\n\r\n"
msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + open(d + "/body", "rb").read())
assert msg.is_multipart(), "not multipart"
assert not msg.defects, msg.defects
hx = lambda s: "-" if s is None else "x" + s.encode("utf-8", "surrogateescape").hex()
for part in msg.iter_parts():
    assert not part.defects, part.defects
    name = part.get_param("name", header="content-disposition")
    filename = part.get_param("filename", header="content-disposition")
    ctype = part.get("content-type")
    payload = part.get_payload(decode=True) or b""
    print(hx(name), hx(filename), hx(ctype), "x" + payload.hex())
)PY";
  write_file(dir.file("split.py"), kScript);
  // Standard error is merged into the output, so a failed assert in the script reaches the
  // exception text below.
  const CommandResult result =
      run_command("python3 " + dir.file("split.py") + " " + dir.path() + " 2>&1");
  if (result.status != 0) throw std::runtime_error("python3 could not split: " + result.output);
  std::vector<MultipartPart> parts;
  std::istringstream out(result.output);
  std::string name, filename, ctype, payload;
  // Extraction splits on white space, so no field may be empty. The "x" prefix ensures that: an
  // empty payload arrives as "x" and decodes to an empty string, while a lone "-" means absent.
  while (out >> name >> filename >> ctype >> payload) {
    MultipartPart part;
    part.name = hex_decode(name.substr(1));
    if (filename != "-") part.filename = hex_decode(filename.substr(1));
    if (ctype != "-") part.content_type = hex_decode(ctype.substr(1));
    part.payload = hex_decode(payload.substr(1));
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string gunzip(std::string_view data) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib accept the gzip wrapper alone, so raw deflate or zlib
  // data fails.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[1 << 16];
  int rc;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    // Truncated input ends here too: once the input is used up and no more output can be made,
    // inflate returns Z_BUF_ERROR, which is neither of the accepted codes. Without this the loop
    // would not end.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&stream);
      throw std::runtime_error("not a gzip member");
    }
    out.append(chunk, sizeof chunk - stream.avail_out);
  } while (rc != Z_STREAM_END);
  // Read before inflateEnd and checked after it, so the stream is released on this path as well. A
  // second concatenated member counts as trailing bytes.
  const bool trailing = stream.avail_in != 0;
  inflateEnd(&stream);
  if (trailing) throw std::runtime_error("bytes after the gzip member");
  return out;
}

std::vector<std::optional<std::string>> node_url_hrefs(const std::vector<std::string>& inputs) {
  TempDir dir;
  std::string lines;
  // The "x" keeps an empty input from becoming an empty line, which the script skips.
  for (const auto& input : inputs) lines += "x" + hex_encode(input) + "\n";
  write_file(dir.file("inputs"), lines);
  // Inputs and results travel hex-encoded so that any byte survives the shell and the pipe.
  const std::string script =
      "const fs=require('fs');"
      "for(const l of fs.readFileSync(process.argv[1],'utf8').split('\\n')){"
      "if(l==='')continue;"
      "const s=Buffer.from(l.slice(1),'hex').toString('utf8');"
      "try{console.log('OK '+Buffer.from(new URL(s).href,'utf8').toString('hex'))}"
      "catch(e){console.log('ERR')}}";
  // The script stands in double quotes on the command line, so it must not contain a double quote,
  // a dollar sign or a backtick.
  const CommandResult result = run_command("node -e \"" + script + "\" " + dir.file("inputs"));
  if (result.status != 0) throw std::runtime_error("node failed: " + result.output);
  std::vector<std::optional<std::string>> hrefs;
  std::istringstream out(result.output);
  std::string line;
  while (std::getline(out, line)) {
    if (line.starts_with("OK ")) {
      hrefs.push_back(hex_decode(line.substr(3)));
    } else {
      hrefs.push_back(std::nullopt);
    }
  }
  // Results are matched to inputs by position alone, so a missing or extra line would shift the
  // later ones.
  if (hrefs.size() != inputs.size()) throw std::runtime_error("node gave " + result.output);
  return hrefs;
}

}  // namespace vamu::testing
