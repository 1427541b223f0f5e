// Streaming a pack with entries compressed ahead: whole small entries, large files and large
// in-memory entries in chunks continuing one Deflate (or stored) stream. Packs are read back
// by Python's zipfile, Info-ZIP's unzip and ZipReader, and compared byte for byte. The entry
// over 4 GiB is in zip_test.
#include "core/pack/pack_stream.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
                  const core::packStreamOptions& options, const core::Host& host,
                  core::Progress onProgress = nullptr) {
  auto writer = core::ZipWriter::create(pack, host);
  if (!writer) return {core::unexpected(writer.error())};
  core::progressWriter progress(0, std::move(onProgress), host);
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
    const Written w =
        writePack(t / "pack.zip", {fileEntry("workspace/~/x.log", "/proc/self/mem", listed)}, options, host);
    ASSERT_FALSE(w.status) << listed;
    EXPECT_EQ(w.status.error().message().rfind("workspace/~/x.log: read ", 0), 0u)
        << w.status.error().message();
  }
}

// A large file replaced by rename while it is packed: every chunk comes from the version that
// was opened, never a mix of the two under a matching CRC-32. With one chunk's worth of budget
// the third chunk is read only after the writer took the second, which is after the first
// progress report, where the file is replaced.
TEST(PackStream, FileReplacedWhileReadGivesOneVersion) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  const std::int64_t chunk = 32 * 1024;
  const std::string before = logText(4 * chunk, 23), after = noise(4 * chunk, 29);
  core::packStreamOptions options;
  options.chunkAbove = chunk;
  options.chunkSize = chunk;
  options.budget = chunk;
  for (const std::string name : {"workspace/~/live.log", "workspace/~/live.png"}) {
    SCOPED_TRACE(name);
    const std::string live = t / "live", next = t / "next";
    writeFile(live, before);
    writeFile(next, after);
    bool replaced = false;
    const auto replace = [&](std::int64_t, std::int64_t) {
      if (!replaced) replaced = std::rename(next.c_str(), live.c_str()) == 0;
    };
    const std::string pack = t / "pack.zip";
    const Written w = writePack(pack, {fileEntry(name, live, 4 * chunk)}, options, host, replace);
    ASSERT_TRUE(w.status) << w.status.error().message();
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(readBack(pack)[name] == before);
  }
}

// When the system has no thread to spare, the calling thread prepares every entry itself. A
// child process that may not start one (RLIMIT_NPROC 0, as an ordinary user) writes the pack.
TEST(PackStream, WritesOnTheCallingThreadWhenNoWorkerCanStart) {
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  const std::string big = logText(300000, 31), small = logText(5000, 37), picture = noise(100000, 41);
  std::vector<core::packEntry> entries;
  for (const auto& [name, content] : std::map<std::string, std::string>{
           {"codex/a.jsonl", big}, {"codex/b.jsonl", small}, {"codex/c.png", picture}}) {
    entries.push_back({name, core::localFile{"", static_cast<std::int64_t>(content.size()), 0}, content});
  }
  core::packStreamOptions options;
  options.chunkAbove = 64 * 1024;
  options.chunkSize = 32 * 1024;
  const std::string pack = t / "pack.zip";

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto writer = core::ZipWriter::create(pack, host);
    if (!writer) ::_exit(10);
    // The limit does not hold for root.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(11);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(12);
    pthread_t thread;
    if (::pthread_create(
            &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
      ::_exit(13);
    core::progressWriter progress(0, nullptr, host);
    if (!core::writePackEntries(**writer, entries, progress, options)) ::_exit(14);
    ::_exit((*writer)->close() ? 0 : 15);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // 11 to 13: the child could not be kept from starting threads; 14, 15: writing failed.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto contents = readBack(pack);
  EXPECT_EQ(contents.size(), entries.size());
  for (const auto& e : entries) EXPECT_TRUE(contents[e.name] == e.memory) << e.name;
}

// libdeflate may be unable to allocate its compressor: the entry then fails with its name, as
// with any other failure.
TEST(PackStream, CompressorThatCannotBeAllocatedFailsTheEntry) {
  struct NoMemoryForLibdeflate {
    NoMemoryForLibdeflate() {
      libdeflate_set_memory_allocator([](std::size_t) -> void* { return nullptr; }, std::free);
    }
    ~NoMemoryForLibdeflate() { libdeflate_set_memory_allocator(std::malloc, std::free); }
  };
  TempDir t;
  const core::FakeHost host = testing_support::fakeHost(t.path());
  const std::string text = logText(5000, 43);
  Written w;
  {
    const NoMemoryForLibdeflate noMemory;
    w = writePack(t / "pack.zip",
                  {{"codex/a.jsonl", core::localFile{"", static_cast<std::int64_t>(text.size()), 0}, text}},
                  {}, host);
  }
  ASSERT_FALSE(w.status);
  EXPECT_EQ(w.status.error().message(), "codex/a.jsonl: deflate: cannot allocate the compressor");
}

}  // namespace
