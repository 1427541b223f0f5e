// libFuzzer target: the manifest of a pack decoded from untrusted bytes. Checks that nothing
// crashes or nests without bound, and that a decoded manifest encodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/pack/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto info = core::decodePackInfo(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!info) return 0;
  const std::string manifest = core::encodePackInfo(*info);
  const auto again = core::decodePackInfo(manifest);
  if (!again || core::encodePackInfo(*again) != manifest) std::abort();
  return 0;
}
