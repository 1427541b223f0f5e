# Writes OUT, a C++ source defining `std::string_view ferrylog::NAME()` that returns the bytes
# of IN, so that the program carries the file inside itself.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.
#include <string_view>

namespace ferrylog {
namespace {
const unsigned char kData[] = {
${bytes}0x00};
}  // namespace
std::string_view ${NAME}() { return {reinterpret_cast<const char*>(kData), sizeof kData - 1}; }
}  // namespace ferrylog
")
