# Writes a C++ source holding the bytes of IN as `const unsigned char NAME[]` and its size.
# Usage: cmake -DIN=file -DOUT=file.cpp -DNAME=symbol -P embed_file.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <cstdint>\n#include <span>\n\nnamespace vamu {\nnamespace {\nconst std::uint8_t kBytes[${size}] = {\n${bytes}\n};\n}  // namespace\nstd::span<const std::uint8_t> ${NAME}() { return kBytes; }\n}  // namespace vamu\n")
