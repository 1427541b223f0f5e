// The pack container: what ZipWriter writes is checked with outside readers (Info-ZIP's unzip
// and zipinfo, Python's zipfile), and ZipReader is checked on archives of outside writers and
// on damaged or hostile input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <sstream>

#include "core/base/io.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/pack/manifest.h"
#include "core/pack/pack_stream.h"
#include "core/pack/zip_reader.h"
#include "core/pack/zip_writer.h"
#include "fixtures/hand_zip.h"
#include "support.h"

namespace {

using core::ZipEntryHeader;
using core::ZipMethod;
using core::ZipReader;
using core::ZipWriter;
using testing_support::runCommand;
using testing_support::TempDir;

// Python's view of an archive: "list" gives the entries, "test" also reads every entry
// (testzip) and gives the count and the first and last names only.
const char* kPythonReport = R"(
import json, sys, zipfile
path, mode = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path) as z:
    infos = z.infolist()
    out = {"count": len(infos)}
    if mode == "test":
        out["bad"] = z.testzip()
        out["first"] = infos[0].filename
        out["last"] = infos[-1].filename
    else:
        out["entries"] = [{"name": i.filename, "method": i.compress_type, "date": list(i.date_time),
                           "flags": i.flag_bits, "system": i.create_system, "attr": i.external_attr,
                           "size": i.file_size, "crc": i.CRC, "extra": i.extra.hex(),
                           "offset": i.header_offset} for i in infos]
print(json.dumps(out))
)";

// Runs kPythonReport on the archive in the given mode; a non-zero exit, as when python3 is absent
// or zipfile raises on the archive, gives nullopt, otherwise the one JSON line it printed, parsed.
std::optional<core::Json> python(const std::string& zip, const char* mode) {
  std::string out;
  if (runCommand({"python3", "-c", kPythonReport, zip, mode}, &out) != 0) return std::nullopt;
  return core::parseJson(out);
}

// zipinfo -v, one block of "key: value" lines per central-directory entry, in order.
struct InfoZipEntry {
  // Key to value for each "key: value" line of the block, both trimmed; the first value seen for a
  // key is kept unless a later one mentions UTC.
  std::map<std::string, std::string> fields;
  // Every line of the block with its newline, used to search for text such as 0x5455 and to show
  // the block when a check fails.
  std::string text;
};

// Gives an empty list when zipinfo fails, so callers comparing the count fail rather than index a
// missing entry.
std::vector<InfoZipEntry> zipinfo(const std::string& zip) {
  std::string out;
  if (runCommand({"zipinfo", "-v", zip}, &out) != 0) return {};
  std::vector<InfoZipEntry> entries;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Each header starts a new block and is not itself stored; lines before the first header, the
    // archive summary, are dropped by the empty check below.
    if (line.rfind("Central directory entry #", 0) == 0) {
      entries.emplace_back();
      continue;
    }
    if (entries.empty()) continue;
    entries.back().text += line + "\n";
    // Split at the first colon only, so values holding colons, such as times like 10:20:30, stay
    // whole.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto key = std::string(core::text::trimSpace(line.substr(0, colon)));
    const auto value = std::string(core::text::trimSpace(line.substr(colon + 1)));
    // The extended timestamp is shown twice, as local time and as UTC; keep the UTC one.
    if (!entries.back().fields.count(key) || value.find("UTC") != std::string::npos)
      entries.back().fields[key] = value;
  }
  return entries;
}

// -tqq tests every entry quietly; success is exit code 0 alone, and the output is handed back only
// for failure messages.
bool unzipTest(const std::string& zip, std::string* out = nullptr) {
  std::string text;
  const int rc = runCommand({"unzip", "-tqq", zip}, &text);
  if (out) *out = text;
  return rc == 0;
}

// Both readers must run, python3 with zipfile importable, or the tests that compare against them
// skip.
bool outsideReadersPresent() {
  return runCommand({"unzip", "-v"}) == 0 && runCommand({"python3", "-c", "import zipfile"}) == 0;
}

// zlib's crc32_z started from 0 gives the standard CRC-32 that zip records, worked out apart from
// the code under test.
std::uint32_t crcOf(std::string_view data) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// A failed open or read is recorded as a non-fatal failure and yields an empty string, so the
// caller's comparison fails as well instead of the test stopping.
std::string readEntry(ZipReader& zip, const core::ZipEntry& e) {
  auto in = zip.openEntry(e);
  EXPECT_TRUE(in) << e.name;
  if (!in) return {};
  auto all = core::readAll(**in);
  EXPECT_TRUE(all) << e.name << ": " << all.error().message();
  return all ? *all : std::string();
}

// Reads every entry of an archive; the first read error, if any.
std::optional<std::string> readAllEntries(ZipReader& zip) {
  // Stops at the first entry that fails to open or read through; readAll fails when a read fails,
  // which includes the reader's end-of-entry size and CRC-32 checks.
  for (const auto& e : zip.entries()) {
    auto in = zip.openEntry(e);
    if (!in) return in.error().message();
    auto all = core::readAll(**in);
    if (!all) return all.error().message();
  }
  // nullopt means every entry read through; callers test the optional's truth, so a held message
  // means some entry failed.
  return std::nullopt;
}

// 2024-03-05T02:20:31.5Z: 10:20:31 in a zone 8 hours east, 10:20:30 in MS-DOS's two-second steps.
constexpr std::int64_t kSeconds = 1709605231;
// The extra half second is dropped by the writer: the reader gives back exactly kSeconds in
// nanoseconds.
constexpr std::int64_t kMtime = kSeconds * 1000000000 + 500000000;

// POSIX paths and a zone 8 hours east of UTC, so the MS-DOS fields hold local 10:20:30 while the
// extended timestamp holds UTC 02:20:31.
core::FakeHost eastHost() {
  core::FakeHost host(core::PathStyle::posix());
  host.zoneOffset = 8 * 3600;
  return host;
}

// The method comes from the name through packEntryMethod, the same rule the pack stream applies,
// so ".png" and ".PNG" are stored and text deflated; mode 0 with no mtime is how the manifest is
// written.
ZipEntryHeader header(std::string name, std::uint32_t mode = 0100644,
                      std::optional<std::int64_t> mtime = kMtime) {
  return ZipEntryHeader{name, core::packEntryMethod(name), mtime, mode};
}

// Writes every kind of entry the pack uses, from whole bytes, a folder, a prepared entry and raw
// pieces, then checks what Python, zipinfo and ZipReader each see, entry by entry in write order.
TEST(ZipWriter, PackContainerAsOutsideReadersSeeIt) {
  if (!outsideReadersPresent()) GTEST_SKIP() << "unzip or python3 not installed";
  TempDir dir;
  std::string transcript;
  for (int i = 0; i < 2000; ++i) transcript += "{\"line\":" + std::to_string(i) + "}\n";
  const std::string png(3000, '\x89');
  const std::string note = "中文 note\n";
  const std::string prepared(5000, 'p');

  const core::FakeHost host = eastHost();
  const std::string path = dir / "pack.zip";
  // A file already at the destination with mode 0666 must be replaced, and the pack must still end
  // with mode 0600 rather than inherit it.
  testing_support::writeFile(path, "an earlier attempt");
  ::chmod(path.c_str(), 0666);
  {
    auto w = ZipWriter::create(path, host);
    ASSERT_TRUE(w) << w.error().message();
    ZipWriter& zip = **w;
    // The manifest entry: mode 0 and no time, which the checks below expect to give a zero date,
    // no extra field and no attributes.
    ASSERT_TRUE(zip.addBytes(header("ferrylog.json", 0, std::nullopt), "{\"version\":2}\n"));
    ASSERT_TRUE(zip.addBytes(header("claude/projects/p/s.jsonl"), transcript));
    ASSERT_TRUE(zip.addBytes(header("workspace/~/proj/Shot.PNG", 0100444), png));
    ASSERT_TRUE(zip.addFolder(header("workspace/~/proj/empty/", 040755)));
    // prepare compresses the whole content up front; addPrepared then writes its data, CRC-32 and
    // size as they are.
    core::EntryCompressor compressor;
    ASSERT_TRUE(
        zip.addPrepared(header("workspace/~/proj/z.txt"), *compressor.prepare(prepared, ZipMethod::deflate)));
    // Written in pieces under a bound that asked for Zip64 sizes, then small after all (a file
    // that shrank): its local header keeps a Zip64 field that the readers must accept.
    const auto shrunk = compressor.prepare(transcript, ZipMethod::deflate);
    ASSERT_TRUE(shrunk);
    ASSERT_TRUE(zip.beginRaw(header("workspace/~/proj/shrunk.log"), 0xFF000000u));
    ASSERT_TRUE(zip.writeRaw(std::string_view(shrunk->data).substr(0, 100)));
    // The compressed bytes go in two pieces split at offset 100; the reader must see one
    // continuous stream.
    ASSERT_TRUE(zip.writeRaw(std::string_view(shrunk->data).substr(100)));
    // The writer only sees compressed bytes through writeRaw, so the CRC-32 and uncompressed size
    // of the whole content come from prepare.
    ASSERT_TRUE(zip.endRaw(shrunk->crc, shrunk->size));
    // A non-ASCII name, expected to carry the UTF-8 flag, bit 0x800 of the general purpose flags,
    // which no ASCII name may carry.
    ASSERT_TRUE(zip.addBytes(header("workspace/~/proj/文档.txt", 0100600), note));
    ASSERT_TRUE(zip.close());
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared: 0600 whatever the earlier file's 0666.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string unzipOut;
  EXPECT_TRUE(unzipTest(path, &unzipOut)) << unzipOut;

  struct Expected {
    std::string name;
    int method;
    std::string content;
    std::uint32_t mode;
  };
  // In the order the entries were added, which the central directory keeps and which all three
  // readers are checked against by index; method 8 is Deflate and 0 stored.
  const std::vector<Expected> expected = {
      {"ferrylog.json", 8, "{\"version\":2}\n", 0},
      {"claude/projects/p/s.jsonl", 8, transcript, 0100644},
      {"workspace/~/proj/Shot.PNG", 0, png, 0100444},
      {"workspace/~/proj/empty/", 0, "", 040755},
      {"workspace/~/proj/z.txt", 8, prepared, 0100644},
      {"workspace/~/proj/shrunk.log", 8, transcript, 0100644},
      {"workspace/~/proj/文档.txt", 8, note, 0100600},
  };

  const auto py = python(path, "list");
  ASSERT_TRUE(py);
  const core::Json& entries = (*py)["entries"];
  ASSERT_EQ(entries.size(), expected.size());
  const auto info = zipinfo(path);
  ASSERT_EQ(info.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& x = expected[i];
    const core::Json& e = entries[i];
    SCOPED_TRACE(x.name);
    EXPECT_EQ(e["name"], x.name);
    EXPECT_EQ(e["method"], x.method);
    EXPECT_EQ(e["size"], x.content.size());
    EXPECT_EQ(e["crc"], crcOf(x.content));
    const bool nonAscii = x.name.find("文") != std::string::npos;
    EXPECT_EQ((e["flags"].get<int>() & 0x800) != 0, nonAscii);
    const auto& fields = info[i].fields;
    // Mode 0 marks the manifest, checked apart and then skipped.
    if (x.mode == 0) {
      // The manifest: no time at all and no attributes.
      EXPECT_EQ(e["date"], core::Json::parse("[1980,0,0,0,0,0]"));
      EXPECT_EQ(e["extra"], "");
      EXPECT_EQ(e["system"], 0);
      EXPECT_EQ(e["attr"], 0);
      // zipinfo shows no extended timestamp block, the 0x5455 field, for the manifest.
      EXPECT_EQ(info[i].text.find("0x5455"), std::string::npos);
      continue;
    }
    EXPECT_EQ(e["date"], core::Json::parse("[2024,3,5,10,20,30]"));
    EXPECT_EQ(e["extra"], std::string("5554050001") + "6f81e665");  // id 0x5455, 5 bytes, flags 1, 1709605231
    // 3 in the made-by field is Unix, the same fact zipinfo reports as its system of origin below.
    EXPECT_EQ(e["system"], 3);
    const std::uint32_t attr = e["attr"].get<std::uint32_t>();
    // The upper 16 bits of the external attributes hold the Unix mode; the low MS-DOS bits mirror
    // it: 0x10 for a folder, and 0x01, read-only, when the owner write bit 0200 is clear, as for
    // Shot.PNG at 0100444 but not 0100644.
    EXPECT_EQ(attr >> 16, x.mode);
    EXPECT_EQ((attr & 0x10) != 0, S_ISDIR(x.mode));
    EXPECT_EQ((attr & 0x01) != 0, (x.mode & 0200) == 0);
    EXPECT_EQ(fields.at("file system or operating system of origin"), "Unix");
    EXPECT_EQ(fields.at("compression method"), x.method == 0 ? "none (stored)" : "deflated");
    EXPECT_EQ(fields.at("file last modified on (DOS date/time)"), "2024 Mar 5 10:20:30");
    // The UT field keeps the odd whole second 02:20:31 in UTC, while the MS-DOS time above is
    // local and rounded down to 10:20:30.
    EXPECT_EQ(fields.at("file last modified on (UT extra field modtime)"), "2024 Mar 5 02:20:31 UTC");
    char octal[64];
    // zipinfo prints the mode in six octal digits, 0100644 as 100644, in the part of its line
    // before the colon, so the whole phrase is looked up as a key.
    std::snprintf(octal, sizeof octal, "Unix file attributes (%06o octal)", x.mode);
    EXPECT_TRUE(fields.count(octal)) << info[i].text;
  }

  // Our own reader agrees, and gives back every byte.
  auto r = ZipReader::open(path, host);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ((*r)->entries().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const core::ZipEntry& e = (*r)->entries()[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(e.name, expected[i].name);
    EXPECT_EQ(e.method, expected[i].method);
    EXPECT_EQ(e.mode, expected[i].mode);
    EXPECT_EQ(e.folder(), expected[i].name.back() == '/');
    // kSeconds ends in 31 while the MS-DOS time says 30, so an exact match shows the time is taken
    // from the extended timestamp; the manifest has none.
    EXPECT_EQ(e.mtime,
              expected[i].mode == 0 ? std::nullopt : std::optional<std::int64_t>(kSeconds * 1000000000));
    EXPECT_EQ(readEntry(**r, e), expected[i].content);
  }
}

// Calls made out of order or with bad names must fail: raw writes with no entry open, data under a
// name ending in a slash, a folder without one, a name holding NUL or an empty name.
TEST(ZipWriter, RefusesMalformedEntries) {
  TempDir dir;
  const core::FakeHost& host = testing_support::testHost();
  auto w = ZipWriter::create(dir / "pack.zip", host);
  ASSERT_TRUE(w);
  EXPECT_FALSE((*w)->writeRaw("no entry is open"));
  EXPECT_FALSE((*w)->endRaw(0, 0));
  EXPECT_FALSE((*w)->beginRaw(header("folder/"), 1));
  EXPECT_FALSE((*w)->addBytes(header("folder/"), "x"));
  EXPECT_FALSE((*w)->addFolder(header("file")));
  EXPECT_FALSE((*w)->addBytes(header(std::string("a\0b", 3)), "x"));
  EXPECT_FALSE((*w)->addBytes(header(""), "x"));
  // A stored prepared entry must hold exactly its content.
  core::PreparedEntry lying{ZipMethod::stored, "abc", crcOf("abc"), 4};
  EXPECT_FALSE((*w)->addPrepared(header("a.png"), lying));
}

// Someone who can write beside the destination must not be able to make the export truncate
// another file through a link planted where the temporary pack goes.
TEST(ZipWriter, NeverFollowsALinkInPlaceOfThePack) {
  // A link is planted where the pack goes, once to an existing file and once dangling; create must
  // fail naming the path, and neither target may be changed or created.
  TempDir dir;
  const core::FakeHost& host = testing_support::testHost();
  testing_support::writeFile(dir / "precious.txt", "years of work");
  for (const std::string& target : {dir / "precious.txt", dir / "absent.txt"}) {
    SCOPED_TRACE(target);
    const std::string path = dir / "pack.zip.tmp";
    // Clears the link left by the previous round, since symlink fails on an existing path.
    std::remove(path.c_str());
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    auto w = ZipWriter::create(path, host);
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().message().find(path), std::string::npos) << w.error().message();
  }
  EXPECT_EQ(testing_support::readFile(dir / "precious.txt"), "years of work");
  struct stat st {};
  // lstat failing shows the dangling link's target was never created through it.
  EXPECT_NE(::lstat((dir / "absent.txt").c_str(), &st), 0);
}

// 65,535 entries is where the classic count runs out (0xFFFF means "see the Zip64 record"),
// 65,536 the first count it cannot hold at all.
TEST(ZipWriter, Zip64ForManyEntries) {
  if (!outsideReadersPresent()) GTEST_SKIP() << "unzip or python3 not installed";
  for (const int count : {65535, 65536}) {
    SCOPED_TRACE(count);
    TempDir dir;
    const std::string path = dir / "many.zip";
    const core::FakeHost& host = testing_support::testHost();
    auto w = ZipWriter::create(path, host);
    ASSERT_TRUE(w);
    char name[32];
    for (int i = 0; i < count; ++i) {
      // Zero padding to five digits keeps names in write order, so the first and last are
      // e/00000.txt and e/ followed by count minus one.
      std::snprintf(name, sizeof name, "e/%05d.txt", i);
      ASSERT_TRUE((*w)->addBytes(header(name), std::to_string(i)));
    }
    ASSERT_TRUE((*w)->close());

    std::string unzipOut;
    EXPECT_TRUE(unzipTest(path, &unzipOut)) << unzipOut.substr(0, 2000);
    const auto py = python(path, "test");
    ASSERT_TRUE(py);
    EXPECT_EQ((*py)["count"], count);
    EXPECT_TRUE((*py)["bad"].is_null());
    EXPECT_EQ((*py)["first"], "e/00000.txt");
    std::snprintf(name, sizeof name, "e/%05d.txt", count - 1);
    EXPECT_EQ((*py)["last"], name);
    const std::string bytes = testing_support::readFile(path);
    // "PK\x06\x06" is the Zip64 end of central directory record's signature; both counts need it,
    // 65,535 because the classic field then holds the marker value.
    EXPECT_NE(bytes.find("PK\x06\x06"), std::string::npos) << "no Zip64 end record";

    auto r = ZipReader::open(path, testing_support::testHost());
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ((*r)->entries().size(), static_cast<std::size_t>(count));
    EXPECT_EQ((*r)->entries().back().name, name);
    EXPECT_EQ(readEntry(**r, (*r)->entries().back()), std::to_string(count - 1));
    // A middle entry, reached by index in central-directory order, reads back as its own number.
    EXPECT_EQ(readEntry(**r, (*r)->entries()[12345]), "12345");
  }
}

// A sparse file a little over 4 GiB needs Zip64 sizes. It goes through the pack stream as the
// export writes it: in chunks, whose CRC-32s combine. Deflated, the pack stays small; stored (a
// ".zip" name), the pack grows past 4 GiB, so the entries after it and the central directory
// need Zip64 offsets too.
TEST(ZipWriter, Zip64ForAnEntryOver4GiB) {
  if (!outsideReadersPresent()) GTEST_SKIP() << "unzip or python3 not installed";
  TempDir dir;
  const std::string big = dir / "big.bin";
  // 2^32 + 4096 = 4,294,971,392 bytes, beyond what a 32-bit size field holds.
  const std::uint64_t size = (std::uint64_t{1} << 32) + 4096;
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate leaves a hole; only "tail" is written at the very end, so almost the whole file is
    // zeros that take no disk.
    const bool sparse = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                        ::pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)) == 4;
    struct stat st {};
    ::fstat(fd, &st);
    ::close(fd);
    // st_blocks counts 512-byte units: more than 64 MiB allocated means the file system filled the
    // hole, and the test would be too heavy to run.
    if (!sparse || static_cast<std::uint64_t>(st.st_blocks) * 512 > (64u << 20)) {
      GTEST_SKIP() << "this file system cannot hold a sparse file of 4 GiB";
    }
  }
  // The folder entry is backed by this directory, so its mode is expected as 040750 below.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0750), 0);
  const core::FakeHost& host = testing_support::testHost();
  for (const std::string name : {"workspace/~/big.bin", "workspace/~/big.zip"}) {
    SCOPED_TRACE(name);
    // Stored or deflated is decided by the name alone: the ".zip" name is stored.
    const bool stored = core::packEntryMethod(name) == ZipMethod::stored;
    // The big file from disk, an in-memory entry with no path and a folder backed by the
    // directory, all with the same mtime.
    const std::vector<core::packEntry> entries = {
        {name, core::localFile{big, static_cast<std::int64_t>(size), kMtime}, {}},
        {"workspace/~/small.txt", core::localFile{"", 5, kMtime}, "small"},
        {"workspace/~/z/", core::localFile{dir.path(), 0, kMtime}, {}},
    };
    // ru_maxrss is the peak resident size so far, in kilobytes on Linux, so before and after
    // bracket the writing.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const std::string path = dir / "big-pack.zip";
    {
      auto w = ZipWriter::create(path, host);
      ASSERT_TRUE(w);
      core::progressWriter progress(0, nullptr, host);
      // No options, so the pack stream's defaults for workers, budget and chunking apply.
      const core::Status written = core::writePackEntries(**w, entries, progress);
      ASSERT_TRUE(written) << written.error().message();
      ASSERT_TRUE((*w)->close());
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Streamed through bounded buffers: the peak resident size did not grow by the file.
    EXPECT_LT(after.ru_maxrss, before.ru_maxrss + 256 * 1024) << "kB";

    std::string unzipOut;
    EXPECT_TRUE(unzipTest(path, &unzipOut)) << unzipOut;
    const auto py = python(path, "list");
    ASSERT_TRUE(py);
    const core::Json& listed = (*py)["entries"];
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["size"], size);
    EXPECT_EQ(listed[0]["method"], stored ? 0 : 8);
    // Only when the big entry is stored does the pack pass 4 GiB before the later entries, so only
    // then are their offsets above 0xFFFFFFFF.
    for (const int i : {1, 2}) EXPECT_EQ(listed[i]["offset"].get<std::uint64_t>() > 0xFFFFFFFFu, stored);
    const auto info = zipinfo(path);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0].fields.at("uncompressed size"), std::to_string(size) + " bytes");
    // big.bin as opened with 0644, the in-memory entry given 0100600, and the folder from the
    // chmod to 0750.
    const std::uint32_t modes[] = {0100644, 0100600, 040750};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(listed[i]["system"], 3);
      EXPECT_EQ(listed[i]["attr"].get<std::uint32_t>() >> 16, modes[i]);
      EXPECT_EQ(info[i].fields.at("file system or operating system of origin"), "Unix");
    }

    auto r = ZipReader::open(path, host);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ((*r)->entries().size(), 3u);
    const core::ZipEntry& entry = (*r)->entries()[0];
    EXPECT_EQ(entry.size, size);
    auto in = (*r)->openEntry(entry);
    ASSERT_TRUE(in);
    // Reads in 1 MiB steps to the end, keeping only the last piece so the "tail" written at the
    // file's end can be checked without holding the file.
    std::vector<char> buf(1 << 20);
    std::uint64_t total = 0;
    std::string last;
    for (;;) {
      auto got = (*in)->read(buf.data(), buf.size());  // fails at the end on a wrong size or CRC-32
      ASSERT_TRUE(got) << got.error().message();
      if (*got == 0) break;
      total += *got;
      last.assign(buf.data(), *got);
    }
    EXPECT_EQ(total, size);
    EXPECT_EQ(last.substr(last.size() - 4), "tail");
    for (int i = 0; i < 3; ++i) EXPECT_EQ((*r)->entries()[i].mode, modes[i]);
    EXPECT_EQ(readEntry(**r, (*r)->entries()[1]), "small");
  }
}

// Reads an archive made by Info-ZIP's zip, whose times exist only in the MS-DOS fields and must be
// read as the host's local time.
TEST(ZipReader, ReadsAnInfoZipArchive) {
  if (runCommand({"zip", "-v"}) != 0) GTEST_SKIP() << "Info-ZIP zip not installed";
  TempDir dir;
  testing_support::writeFile(dir / "src/a.txt", std::string(10000, 'a'));
  testing_support::writeFile(dir / "src/b.png", "png");
  ::mkdir((dir / "src/empty").c_str(), 0750);
  ::chmod((dir / "src/a.txt").c_str(), 0640);
  // kSeconds is odd, which Info-ZIP rounds as checked below.
  testing_support::setMtime(dir / "src/a.txt", kSeconds * 1000000000);
  const std::string path = dir / "info.zip";
  // -X leaves out the extra fields: times come from the MS-DOS fields, read as local time.
  ASSERT_EQ(runCommand({"sh", "-c", "cd '" + dir.path() + "' && zip -q -X -r -n .png info.zip src"}, nullptr,
                       {"TZ=CST-8"}),
            0);
  auto r = ZipReader::open(path, eastHost());
  ASSERT_TRUE(r) << r.error().message();
  std::map<std::string, const core::ZipEntry*> byName;
  for (const auto& e : (*r)->entries()) byName[e.name] = &e;
  ASSERT_TRUE(byName.count("src/a.txt") && byName.count("src/b.png") && byName.count("src/empty/"));
  const core::ZipEntry& a = *byName["src/a.txt"];
  EXPECT_EQ(a.method, 8);
  // The mode set by the chmod to 0640, with the regular-file type bits.
  EXPECT_EQ(a.mode, 0100640u);
  // Info-ZIP rounds odd seconds up to the next even one.
  EXPECT_EQ(a.mtime, (kSeconds + 1) * 1000000000);
  EXPECT_EQ(readEntry(**r, a), std::string(10000, 'a'));
  EXPECT_EQ(byName["src/b.png"]->method, 0);
  EXPECT_TRUE(byName["src/empty/"]->folder());
  // Masking with 0170000 leaves only the file type, 040000 for a folder.
  EXPECT_EQ(byName["src/empty/"]->mode & 0170000, 040000u);
}

// Names that would escape or confuse a destination are listed exactly as stored, read back, and
// judged by safeEntryName, which accepts only the last two.
TEST(ZipReader, ReportsHostileNamesFaithfully) {
  const std::vector<fixtures::HandEntry> entries = {
      {"../evil.txt", "1"},      {"workspace/~/a/../../x", "2"}, {"/etc/passwd", "3"},
      {"C:/Windows/x", "4"},     {"workspace\\~\\x", "5"},       {std::string("a\0b.txt", 7), "6"},
      {"workspace//x", "7"},     {"workspace/./x", "8"},         {"workspace/~/ok.txt", "9"},
      {"workspace/~/a..b/", ""},
  };
  auto r = ZipReader::openBytes(fixtures::handZip(entries), testing_support::testHost());
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ((*r)->entries().size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const core::ZipEntry& e = (*r)->entries()[i];
    EXPECT_EQ(e.name, entries[i].name);
    // handZip writes a zero MS-DOS date, which the reader must treat as no time.
    EXPECT_FALSE(e.mtime) << "a zero MS-DOS date is no time";
    EXPECT_EQ(readEntry(**r, e), entries[i].data);
    // Indexes 8 and 9, "workspace/~/ok.txt" and "workspace/~/a..b/", are the only names that pass.
    EXPECT_EQ(core::safeEntryName(e.name), i >= 8) << e.name;
  }
}

// Safe names are relative, slash-separated, with no empty, "." or ".." component (".." inside a
// component is fine), no backslash, drive letter or NUL; one trailing slash marks a folder.
TEST(ZipReader, SafeEntryNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ferrylog.json", true},
      {"workspace/~/proj/a.go", true},
      {"workspace/D/proj/", true},
      {"external/~/a..b", true},
      {"a/.hidden", true},
      {"", false},
      {"/", false},
      {"..", false},
      {"a/../b", false},
      {"a/..", false},
      {"./a", false},
      {"a//b", false},
      {"//server/share", false},
      {"a\\b", false},
      {"c:", false},
      {"Z:/x", false},
      {"a/", true},
      {"a//", false},
      {std::string("a\0", 2), false},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(core::safeEntryName(name), safe) << name;
}

// Damages a pack written here byte by byte: some damage stops opening, the rest must show up as a
// failed read of some entry.
TEST(ZipReader, DamagedArchives) {
  TempDir dir;
  const std::string path = dir / "good.zip";
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string png;
  for (int i = 0; i < 5000; ++i) png += static_cast<char>(i * 7919 % 251);
  {
    const core::FakeHost& host = testing_support::testHost();
    auto w = ZipWriter::create(path, host);
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->addBytes(header("a.txt"), text));
    ASSERT_TRUE((*w)->addBytes(header("b.png"), png));
    ASSERT_TRUE((*w)->close());
  }
  const std::string good = testing_support::readFile(path);
  auto r = ZipReader::openBytes(good, testing_support::testHost());
  ASSERT_TRUE(r);
  const core::ZipEntry a = (*r)->entries()[0], b = (*r)->entries()[1];
  // For "a.txt" this is 30 + 5 + 9 = 44, the offset of a's data.
  const std::size_t aData = 30 + a.name.size() + 9;  // local header, name, extended timestamp
  // b's local header follows a's compressed data, so for "b.png" its data start 44 +
  // a.compressedSize + 44 bytes in.
  const std::size_t bData = aData + a.compressedSize + 30 + b.name.size() + 9;
  const std::size_t central = good.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // The layout above holds only if the 2-byte "UT" id of the extended timestamp sits 9 bytes
  // before b's data.
  ASSERT_EQ(good.substr(bData - 9, 2), "UT");

  // XOR with 0x55 changes the byte whatever its value.
  const auto flip = [&](std::size_t at) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x55);
    return bad;
  };
  // Archives that cannot be opened at all.
  for (const std::string& bad :
       {std::string(), std::string("not a zip file at all"), good.substr(0, good.size() / 2),
        good.substr(0, good.size() - 5), good.substr(0, central + 10) + good.substr(good.size() - 22)}) {
    // Empty input, text, half an archive, one with its last 5 bytes cut, and a central directory
    // cut after 10 bytes joined to the 22-byte end record: none may open.
    EXPECT_FALSE(ZipReader::openBytes(bad, testing_support::testHost())) << bad.size();
  }
  // Archives that open but one of whose entries must not read back as good data.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"deflated data", flip(aData + a.compressedSize / 2)},
      {"stored data", flip(bData + 100)},
      {"recorded CRC", flip(central + 16)},
      {"recorded size", flip(central + 24)},
      {"local header offset", flip(central + 45)},
  };
  for (const auto& [what, bad] : damaged) {
    SCOPED_TRACE(what);
    auto opened = ZipReader::openBytes(bad, testing_support::testHost());
    ASSERT_TRUE(opened);
    // The optional holds a message: some entry failed to read.
    EXPECT_TRUE(readAllEntries(**opened));
  }
  // The undamaged pack reads through with no error.
  EXPECT_FALSE(readAllEntries(**r));
  // A missing file reports the system's error.
  auto missing = ZipReader::open(dir / "missing.zip", testing_support::testHost());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing.zip"), std::string::npos);
}

// Packs made to do harm with sizes and offsets rather than names: every bad entry fails when
// read, after at most its recorded size, and never hands out more bytes than recorded.
TEST(ZipReader, HostileSizesAndOffsets) {
  const std::string text(200000, 'x');  // deflates to a few hundred bytes
  struct Case {
    std::string what;
    std::vector<fixtures::HandEntry> entries;
    std::vector<bool> readable;  // per listed entry
    std::size_t listed;
  };
  // The third field marks deflated data, as the case names show; recorded fields override what the
  // header claims.
  fixtures::HandEntry bomb{"bomb.txt", text, true};
  bomb.recordedSize = 1000;
  fixtures::HandEntry shortOne{"short.txt", "abc", false};
  shortOne.recordedSize = 10;
  fixtures::HandEntry longStored{"long.txt", "abcdef", false};
  longStored.recordedSize = 3;
  fixtures::HandEntry badCrc{"crc.txt", "abc", false};
  badCrc.recordedCrc = 7;
  fixtures::HandEntry overrun{"a.txt", "aaaa", false};
  // Recorded sizes of 40 bytes where the data hold 4, so a read would run on into b's local
  // header.
  overrun.recordedCompressed = 40;  // reaches into b's local header
  overrun.recordedSize = 40;
  fixtures::HandEntry intoDirectory{"b.txt", "bbbb", false};
  intoDirectory.recordedCompressed = 60;
  intoDirectory.recordedSize = 60;
  fixtures::HandEntry shared{"again.txt", "", false};
  // Points this entry's offset at entry 0's local header, with sizes matching "aaaa", so two
  // central records share one local header.
  shared.dataOf = 0;
  shared.recordedSize = 4;
  shared.recordedCompressed = 4;
  // Deflated entries up to 8 MiB are inflated whole, larger ones stream: both are checked alike.
  const std::string large((9 << 20) + 7, 'y');
  fixtures::HandEntry largeBomb{"large.txt", large, true};
  // Recorded 7 bytes short of what the data inflate to.
  largeBomb.recordedSize = 9 << 20;
  fixtures::HandEntry largeShort{"large.txt", large, true};
  // Recorded about 1 MiB more than the data hold.
  largeShort.recordedSize = 10 << 20;
  fixtures::HandEntry largeBadCrc{"large.txt", large, true};
  largeBadCrc.recordedCrc = 7;
  fixtures::HandEntry deflatedShort{"short.txt", "abc", true};
  deflatedShort.recordedSize = 10;
  fixtures::HandEntry deflatedBadCrc{"crc.txt", "abc", true};
  deflatedBadCrc.recordedCrc = 7;
  const std::vector<Case> cases = {
      {"inflates past its recorded size", {bomb}, {false}, 1},
      {"holds less than recorded", {shortOne}, {false}, 1},
      {"stored, holds more than recorded", {longStored}, {false}, 1},
      {"recorded CRC-32 is wrong", {badCrc}, {false}, 1},
      {"data reach into the next entry", {overrun, {"b.txt", "bbbb"}}, {false, true}, 2},
      {"data reach into the central directory", {{"a.txt", "aaaa"}, intoDirectory}, {true, false}, 2},
      {"two entries share one local header", {{"a.txt", "aaaa"}, shared}, {true, false}, 2},
      {"the same name twice: the first wins", {{"a.txt", "first"}, {"a.txt", "second"}}, {true}, 1},
      {"deflated, holds less than recorded", {deflatedShort}, {false}, 1},
      {"deflated, recorded CRC-32 is wrong", {deflatedBadCrc}, {false}, 1},
      {"deflated and streamed, intact", {{"large.txt", large, true}}, {true}, 1},
      {"deflated and streamed, inflates past its recorded size", {largeBomb}, {false}, 1},
      {"deflated and streamed, holds less than recorded", {largeShort}, {false}, 1},
      {"deflated and streamed, recorded CRC-32 is wrong", {largeBadCrc}, {false}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = ZipReader::openBytes(fixtures::handZip(c.entries), testing_support::testHost());
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ((*r)->entries().size(), c.listed);
    // Only the case with a repeated name drops one entry, and the count of dropped entries is what
    // duplicates reports.
    EXPECT_EQ((*r)->duplicates(), c.entries.size() - c.listed);
    for (std::size_t i = 0; i < c.listed; ++i) {
      const core::ZipEntry& e = (*r)->entries()[i];
      auto in = (*r)->openEntry(e);
      std::uint64_t handed = 0;
      bool ok = false;
      if (in) {
        char buf[4096];
        // A failed read ends with ok false; a zero-length read is a clean end; handed counts every
        // byte given out, which must stay within the recorded size even for an entry that fails.
        for (;;) {
          auto n = (*in)->read(buf, sizeof buf);
          if (!n) break;
          if (*n == 0) {
            ok = true;
            break;
          }
          handed += *n;
        }
      }
      EXPECT_EQ(ok, c.readable[i]) << e.name;
      EXPECT_LE(handed, e.size) << e.name;
    }
  }
  // Of two entries with one name, the one listed is the first, with its own data.
  auto twice = ZipReader::openBytes(fixtures::handZip({{"a.txt", "first"}, {"a.txt", "second"}}),
                                    testing_support::testHost());
  ASSERT_TRUE(twice);
  EXPECT_EQ(readEntry(**twice, (*twice)->entries()[0]), "first");
  // A small entry after a streamed large one must still read back whole.
  auto streamed =
      ZipReader::openBytes(fixtures::handZip({{"large.txt", large, true}, {"small.txt", "abc", true}}),
                           testing_support::testHost());
  ASSERT_TRUE(streamed);
  EXPECT_EQ(readEntry(**streamed, (*streamed)->entries()[0]), large);
  EXPECT_EQ(readEntry(**streamed, (*streamed)->entries()[1]), "abc");
}

// Two streams opened before their reader is released must keep working, read alternately.
TEST(ZipReader, StreamsAreIndependent) {
  const std::string a(100000, 'a'), b(100000, 'b');
  auto r = ZipReader::openBytes(fixtures::handZip({{"a", a}, {"b", b}}), testing_support::testHost());
  ASSERT_TRUE(r);
  auto first = (*r)->openEntry((*r)->entries()[0]);
  auto second = (*r)->openEntry((*r)->entries()[1]);
  ASSERT_TRUE(first && second);
  // Releases the reader while both streams are still open.
  r->reset();  // streams may outlive their reader
  std::string gotA, gotB;
  char buf[4096];
  for (bool more = true; more;) {
    more = false;
    // Each round reads up to 4 KiB from each stream in turn, so any state shared between them
    // would mix the contents; the loop ends when a round gets no bytes from either.
    for (auto [in, out] : {std::pair{first->get(), &gotA}, std::pair{second->get(), &gotB}}) {
      auto n = in->read(buf, sizeof buf);
      ASSERT_TRUE(n);
      out->append(buf, *n);
      more = more || *n > 0;
    }
  }
  EXPECT_EQ(gotA, a);
  EXPECT_EQ(gotB, b);
}

}  // namespace
