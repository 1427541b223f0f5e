// Streaming a pack with entries compressed ahead: whole small entries, large files and large
// in-memory entries in chunks continuing one Deflate (or stored) stream. Packs are read back
// by Python's zipfile, Info-ZIP's unzip and ZipReader, and compared byte for byte.
#include "core/pack/pack_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/base/io.h"
#include "core/pack/zip_reader.h"
#include "support.h"

namespace {

using testing_support::runCommand;
using testing_support::TempDir;
using testing_support::writeFile;

// Log lines whose repeats reach back across chunk borders, so chunks lean on their dictionary.
std::string logText(std::size_t size, unsigned seed) {
  std::string out;
  for (unsigned n = 0; out.size() < size; ++n) {
    out += "2025-03-14 09:30:" + std::to_string(n % 60) + " INFO [worker-" + std::to_string((n * seed) % 7) +
           "] request " + std::to_string((n * 2654435761u + seed) % 100000) + " served\n";
  }
  out.resize(size);
  return out;
}

std::string noise(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Python's zipfile (after its CRC check) and Info-ZIP's unzip -t must both accept the pack;
// the contents are what ZipReader reads, which checks sizes and CRC-32s too.
std::map<std::string, std::string> readBack(const std::string& pack) {
  std::string out;
  EXPECT_EQ(
      runCommand(
          {"python3", "-c",
           "import sys,zipfile\nbad=zipfile.ZipFile(sys.argv[1]).testzip()\nassert bad is None, bad", pack},
          &out),
      0)
      << out;
  EXPECT_EQ(runCommand({"unzip", "-tq", pack}, &out), 0) << out;
  std::map<std::string, std::string> contents;
  auto zip = core::ZipReader::open(pack, testing_support::testHost());
  if (!zip) {
    ADD_FAILURE() << zip.error().message();
    return contents;
  }
  for (const auto& e : (*zip)->entries()) {
    auto in = (*zip)->openEntry(e);
    auto data = in ? core::readAll(**in) : core::Result<std::string>(core::unexpected(in.error()));
    if (data) {
      contents[e.name] = *data;
    } else {
      ADD_FAILURE() << e.name << ": " << data.error().message();
    }
  }
  return contents;
}

struct Written {
  core::Status status;
  std::int64_t progress = 0;
};

Written writePack(const std::string& pack, const std::vector<core::packEntry>& entries,
                  const core::packStreamOptions& options, const core::Host& host) {
  auto writer = core::ZipWriter::create(pack, host);
  if (!writer) return {core::unexpected(writer.error())};
  core::progressWriter progress(0, nullptr, host);
  Written w{core::writePackEntries(**writer, entries, progress, options)};
  w.progress = progress.done();
  if (w.status) w.status = (*writer)->close();
  return w;
}

core::packEntry fileEntry(const std::string& name, const std::string& path, std::int64_t listedSize) {
  return {name, core::localFile{path, listedSize, 1700000000000000000}, {}};
}

TEST(PackStream, EntriesReadBackIdenticalWhateverTheWorkersAndBudget) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  const std::int64_t chunk = 40000;  // large entries: many chunks, borders at odd offsets
  const std::map<std::string, std::string> files = {
      {"workspace/~/p/big.log", logText(700000, 3)},
      {"workspace/~/p/exact.txt", logText(2 * chunk, 5)},  // ends on a chunk border
      {"workspace/~/p/shot.png", noise(300000, 7)},        // stored, in chunks
      {"workspace/~/p/small.ts", logText(9000, 11)},
      {"workspace/~/p/empty.txt", ""},
  };
  std::vector<core::packEntry> entries;
  for (const auto& [name, content] : files) {
    const std::string path = t / ("src/" + name);
    writeFile(path, content);
    entries.push_back(fileEntry(name, path, static_cast<std::int64_t>(content.size())));
  }
  const std::string index = logText(250000, 13);  // an in-memory entry large enough for chunks
  entries.push_back(
      {"codex/session_index.jsonl", core::localFile{"", static_cast<std::int64_t>(index.size()), 0}, index});
  entries.push_back({"workspace/~/p/sub/", core::localFile{t / "src", 0, 1700000000000000000}, {}});
  std::int64_t total = static_cast<std::int64_t>(index.size());
  for (const auto& [name, content] : files) total += static_cast<std::int64_t>(content.size());

  struct Case {
    int workers;
    std::int64_t budget;
  };
  for (const Case c : {Case{1, 1}, Case{2, 16 << 20}, Case{3, 100000}}) {
    SCOPED_TRACE("workers " + std::to_string(c.workers) + ", budget " + std::to_string(c.budget));
    const std::string pack = t / ("pack-" + std::to_string(c.workers) + ".zip");
    core::packStreamOptions options;
    options.workers = c.workers;
    options.budget = c.budget;
    options.chunkAbove = 64 * 1024;
    options.chunkSize = chunk;
    const Written w = writePack(pack, entries, options, host);
    ASSERT_TRUE(w.status) << w.status.error().message();
    EXPECT_EQ(w.progress, total);
    auto contents = readBack(pack);
    EXPECT_EQ(contents.size(), files.size() + 2);
    for (const auto& [name, content] : files) EXPECT_TRUE(contents[name] == content) << name;
    EXPECT_TRUE(contents["codex/session_index.jsonl"] == index);
    EXPECT_EQ(contents.count("workspace/~/p/sub/"), 1u);
  }
}

// Files that grew, shrank, vanished or became a pipe between listing and writing: never more
// than listed, what is there when it is less, and a sound pack either way.
TEST(PackStream, FilesChangedSinceListingGiveSoundEntries) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  const std::string grown = logText(300000, 17), shrunk = logText(90000, 19);
  writeFile(t / "grown.log", grown);
  writeFile(t / "shrunk.log", shrunk);
  ASSERT_EQ(::mkfifo((t / "pipe.jsonl").c_str(), 0600), 0);
  const std::vector<core::packEntry> entries = {
      fileEntry("workspace/~/grown.log", t / "grown.log", 200000),
      fileEntry("workspace/~/shrunk.log", t / "shrunk.log", 300000),
      fileEntry("workspace/~/shrunk.png", t / "shrunk.log", 300000),
      fileEntry("workspace/~/vanished.log", t / "vanished.log", 200000),
      fileEntry("workspace/~/pipe.jsonl", t / "pipe.jsonl", 100),
      fileEntry("workspace/~/pipe.log", t / "pipe.jsonl", 200000),
  };
  core::packStreamOptions options;
  options.chunkAbove = 64 * 1024;
  options.chunkSize = 32 * 1024;
  const std::string pack = t / "pack.zip";
  const Written w = writePack(pack, entries, options, host);
  ASSERT_TRUE(w.status) << w.status.error().message();
  auto contents = readBack(pack);
  EXPECT_TRUE(contents["workspace/~/grown.log"] == grown.substr(0, 200000));
  EXPECT_TRUE(contents["workspace/~/shrunk.log"] == shrunk);
  EXPECT_TRUE(contents["workspace/~/shrunk.png"] == shrunk);
  EXPECT_EQ(contents.count("workspace/~/vanished.log"), 1u);
  EXPECT_EQ(contents["workspace/~/vanished.log"], "");
  EXPECT_EQ(contents.at("workspace/~/pipe.jsonl"), "");
  EXPECT_EQ(contents.at("workspace/~/pipe.log"), "");
  EXPECT_EQ(w.progress, 200000 + 2 * static_cast<std::int64_t>(shrunk.size()));
}

// A file that fails while it is read fails the entry with its name, whole or in chunks, instead
// of going into the pack cut short. Reading low addresses of /proc/self/mem fails with EIO.
TEST(PackStream, ReadErrorsFailTheEntry) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  for (const std::int64_t listed : {std::int64_t{100}, std::int64_t{200000}}) {
    core::packStreamOptions options;
    options.chunkAbove = 64 * 1024;
    options.chunkSize = 32 * 1024;
    const Written w = writePack(t / "pack.zip", {fileEntry("workspace/~/x.log", "/proc/self/mem", listed)}, options, host);
    ASSERT_FALSE(w.status) << listed;
    EXPECT_EQ(w.status.error().message().rfind("workspace/~/x.log: read ", 0), 0u) << w.status.error().message();
  }
}

// A sparse file a little over 4 GiB, compressed in chunks: the entry needs Zip64 sizes, and
// its chunks' CRC-32s combine into the right one.
TEST(PackStream, ChunkedEntryOver4GiB) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  const std::string big = t / "big.bin";
  const std::int64_t size = (std::int64_t{1} << 32) + 4096;
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                        ::pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)) == 4;
    struct stat st {};
    ::fstat(fd, &st);
    ::close(fd);
    if (!sparse || st.st_blocks * 512 > (64 << 20)) GTEST_SKIP() << "no sparse file of 4 GiB here";
  }
  const std::string pack = t / "pack.zip";
  const Written w = writePack(pack, {fileEntry("workspace/~/big.bin", big, size)}, {}, host);
  ASSERT_TRUE(w.status) << w.status.error().message();

  std::string out;
  ASSERT_EQ(
      runCommand({"python3", "-c",
                  "import sys,zipfile\nprint(zipfile.ZipFile(sys.argv[1]).infolist()[0].file_size)", pack},
                 &out),
      0)
      << out;
  EXPECT_EQ(out, std::to_string(size) + "\n");
  auto zip = core::ZipReader::open(pack, testing_support::testHost());
  ASSERT_TRUE(zip) << zip.error().message();
  auto in = (*zip)->openEntry((*zip)->entries().at(0));
  ASSERT_TRUE(in);
  std::vector<char> buf(1 << 20);
  std::int64_t total = 0;
  std::string last;
  for (;;) {
    auto got = (*in)->read(buf.data(), buf.size());  // fails at the end on a wrong size or CRC-32
    ASSERT_TRUE(got) << got.error().message();
    if (*got == 0) break;
    total += static_cast<std::int64_t>(*got);
    last.assign(buf.data(), *got);
  }
  EXPECT_EQ(total, size);
  EXPECT_EQ(last.substr(last.size() - 4), "tail");
}

}  // namespace
