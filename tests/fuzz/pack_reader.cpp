// libFuzzer target: a pack read from untrusted bytes. Opens the archive, summarises it (its
// manifest included) and reads its entries, checking that nothing crashes and that a fully
// read entry has exactly its recorded size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/pack/manifest.h"
#include "core/pack/zip_reader.h"

namespace {

constexpr std::size_t kMaxEntries = 256;
constexpr std::uint64_t kMaxBytes = 8 << 20;  // decompressed per input, against zip bombs

void readEntries(const core::ZipReader& zip) {
  std::uint64_t budget = kMaxBytes;
  std::size_t seen = 0;
  static char buf[65536];
  for (const core::ZipEntry& e : zip.entries()) {
    (void)core::safeEntryName(e.name);
    if (++seen > kMaxEntries || budget == 0) break;
    auto in = zip.openEntry(e);
    if (!in) continue;
    std::uint64_t got = 0;
    for (;;) {
      auto n = (*in)->read(buf, sizeof buf);
      if (!n) break;
      if (*n == 0) {
        if (got != e.size) std::abort();  // a stream that ends cleanly gave every recorded byte
        break;
      }
      got += *n;
      if (*n >= budget) {
        budget = 0;
        break;
      }
      budget -= *n;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const core::FakeHost host(core::PathStyle::posix());
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto zip = core::ZipReader::openBytes(bytes, host);
  if (!zip) return 0;
  (void)core::summarizePack(**zip);
  readEntries(**zip);
  return 0;
}
