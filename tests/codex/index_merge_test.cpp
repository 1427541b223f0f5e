// The merge of a pack's session index read line by line: the lines it journals, the pack lines
// it skips, a stop on cancel, and the memory of an import and a verify of a pack whose index
// inflates far past that memory.
#include "core/codex/index_merge.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/cancel.h"
#include "core/codex/session_index.h"
#include "core/pack/manifest.h"
#include "core/pack/zip_writer.h"
#include "fixtures/codex_store.h"
#include "support.h"

extern char** environ;

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

std::string line(const std::string& id, const std::string& updated) {
  return R"({"id":")" + id + R"(","thread_name":"t","updated_at":")" + updated + R"("})";
}

// Each case writes the local index, merges the pack text into it through a staged file, commits,
// and checks the result two ways: the file version and the in-memory mergeIndex, which must agree
// byte for byte.
TEST(MergeIndexFileTest, JournaledLinesAndSkippedPackLines) {
  // The pad alone is exactly kIndexLineLimit characters, so with the JSON around it each long line
  // runs past the limit.
  const std::string tooLong = std::string(core::kIndexLineLimit, 'x');
  const std::string localLong = R"({"id":"z","updated_at":"1","pad":")" + tooLong + "\"}";
  const std::string packLong = R"({"id":"c","updated_at":"9","pad":")" + tooLong + "\"}";
  const struct {
    const char* what;
    std::string local, pack, merged;
    std::vector<std::string> added, dropped;
    // Counts pack lines left out for being too long; long local lines are not counted here.
    std::int64_t skipped;
  } cases[] = {
      {"the newest line of a thread wins, the others go to the journal",
       line("a", "1") + "\n" + line("a", "2") + "\n" + line("b", "1") + "\n" + line("b", "1") + "\n",
       line("a", "3") + "\n" + line("b", "0") + "\n" + line("c", "1") + "\n",
       line("a", "3") + "\n" + line("b", "1") + "\n" + line("c", "1") + "\n",
       {line("a", "3"), line("c", "1")},
       {line("a", "1"), line("a", "2")},
       0},
      {"a long local line is carried, a long pack line skipped, blank lines go",
       localLong + "\r\n\n\n" + line("a", "1") + "\n",
       packLong + "\n\n\n \n" + line("c", "1"),
       localLong + "\n" + line("a", "1") + "\n" + line("c", "1") + "\n",
       {line("c", "1")},
       {},
       1},
  };
  for (const auto& c : cases) {
    TempDir t;
    const std::string path = t / "session_index.jsonl";
    writeFile(path, c.local);
    core::StringReader in(c.pack);
    // The id set names the threads the pack carries; nullptr means no cancel token is checked.
    auto got = core::mergeIndexFile(in, path, {"a", "b", "c"}, nullptr);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    EXPECT_EQ(got->added, c.added) << c.what;
    EXPECT_EQ(got->dropped, c.dropped) << c.what;
    EXPECT_EQ(got->skipped, c.skipped) << c.what;
    ASSERT_NE(got->staged, nullptr) << c.what;
    // The index file keeps its old text until commit, so the merged result is read only after this
    // succeeds.
    ASSERT_TRUE(got->staged->commit()) << c.what;
    EXPECT_EQ(readFile(path), c.merged) << c.what;
    // In the first case a@3 from the pack beats a@1 and a@2, which go to dropped, and b@0 loses to
    // the local b@1. The two identical local b lines become one without either counting as
    // dropped.
    EXPECT_EQ(core::mergeIndex(c.local, c.pack, {"a", "b", "c"}), c.merged) << c.what;
  }
}

// The token is canceled before any call, so both readers must fail with canceled before changing
// anything.
TEST(MergeIndexFileTest, StopsWhenCanceled) {
  TempDir t;
  const std::string path = t / "session_index.jsonl";
  writeFile(path, line("a", "1") + "\n");
  core::CancelToken stop;
  stop.cancel();
  core::StringReader in(line("b", "1"));
  const auto merged = core::mergeIndexFile(in, path, {"b"}, &stop);
  ASSERT_FALSE(merged);
  EXPECT_TRUE(merged.error().is(core::ErrorKind::canceled));
  EXPECT_EQ(readFile(path), line("a", "1") + "\n");
  // One entry in the folder means the failed merge left no staging file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 1);
  core::StringReader index(line("b", "1"));
  const auto ids = core::indexThreadIds(index, {"b"}, &stop);
  ASSERT_FALSE(ids);
  EXPECT_TRUE(ids.error().is(core::ErrorKind::canceled));
}

// A Codex pack of one thread whose session index inflates to about 400 MB: lines over the
// limit, blank lines, and the thread's own line. Written through a Deflate stream a piece at a
// time, so that this process never holds it.
void writeHugeIndexPack(const std::string& pack, const std::string& id, const core::Host& host) {
  auto zip = core::ZipWriter::create(pack, host);
  ASSERT_TRUE(zip);
  core::packInfo info;
  info.Version = core::kPackVersion;
  info.App = "codex";
  info.Home = "/home/ana";
  info.Sessions = 1;
  ASSERT_TRUE((*zip)->addBytes({std::string(core::kManifestName)}, core::encodePackInfo(info)));
  ASSERT_TRUE((*zip)->addBytes({"codex/sessions/2026/01/02/rollout-2026-01-02T03-04-05-" + id + ".jsonl"},
                               fixtures::sessionMetaLine(id, "/home/ana/app") + "\n"));
  const std::string own = R"({"id":")" + id +
                          R"(","thread_name":"Huge","updated_at":"2026-01-01T00:00:00Z"})"
                          "\n";
  // One block is a line of (5<<20)/4 = 1,310,720 x's, its newline and 102,400 blank lines,
  // 1,413,121 bytes in all. 300 blocks come to about 424 MB.
  const std::string block = std::string((5 << 20) / 4, 'x') + "\n" + std::string(100 << 10, '\n');
  constexpr int kBlocks = 300;
  // beginRaw is given the inflated size up front, and endRaw gets it again with the CRC, since the
  // entry is written already compressed.
  const std::uint64_t size = own.size() + kBlocks * block.size();
  ASSERT_TRUE((*zip)->beginRaw({"codex/session_index.jsonl"}, size));
  z_stream z{};
  // Negative window bits give a raw Deflate stream with no zlib header, the form a zip entry
  // holds. Level 1 keeps compressing the 424 MB quick.
  ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::uint32_t crc = 0;
  std::string out(1 << 20, '\0');
  // The CRC runs over the uncompressed piece. Output drains through one reused 1 MiB buffer, and a
  // full buffer means deflate may have more to give, so the loop calls it again.
  const auto feed = [&](const std::string& piece, int flush) {
    crc =
        static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      ASSERT_TRUE((*zip)->writeRaw(std::string_view(out.data(), out.size() - z.avail_out)));
    } while (z.avail_out == 0);
  };
  feed(own, Z_NO_FLUSH);
  // Only the last block finishes the stream; every earlier piece adds to the same open stream.
  for (int i = 0; i < kBlocks; ++i) feed(block, i + 1 == kBlocks ? Z_FINISH : Z_NO_FLUSH);
  deflateEnd(&z);
  ASSERT_TRUE((*zip)->endRaw(crc, size));
  ASSERT_TRUE((*zip)->close());
}

// status stays -1 and peakKiB 0 when the spawn or the wait fails.
struct childRun {
  int status = -1;
  long peakKiB = 0;
  std::string out;
};

// ferrylog-cli with args in home, its standard output kept; the peak resident memory from wait4.
childRun runCli(const std::vector<std::string>& args, const std::string& home, const std::string& outFile) {
  // A small fixed environment with HOME set to the test home, so the CLI reads and writes that
  // home's .codex store. TMPDIR is passed on only if set.
  std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  if (const char* tmp = std::getenv("TMPDIR")) env.push_back(std::string("TMPDIR=") + tmp);
  std::vector<std::string> argv = {FERRYLOG_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv, cenv;
  for (std::string& a : argv) cargv.push_back(a.data());
  for (std::string& e : env) cenv.push_back(e.data());
  cargv.push_back(nullptr);
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to outFile and its errors to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  childRun run;
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, FERRYLOG_CLI, &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  struct rusage usage {};
  if (::wait4(pid, &run.status, 0, &usage) != pid) return run;
  // On Linux ru_maxrss is given in KiB, the unit of kBoundKiB.
  run.peakKiB = usage.ru_maxrss;
  run.out = readFile(outFile);
  return run;
}

// The index is read line by line, never whole: importing and verifying the pack take a small
// part of what its index inflates to.
TEST(IndexMemoryTest, ImportAndVerifyOfAHugeIndexStayBounded) {
  TempDir t;
  const std::string home = t / "home", pack = t / "pack.zip", target = t / "target";
  std::filesystem::create_directories(home + "/.codex");
  const std::string id = fixtures::threadId(7);
  writeHugeIndexPack(pack, id, testing_support::fakeHost(home));
  // An ASSERT inside the helper returns only from the helper, so the test checks here before
  // running the CLI on a broken pack.
  if (HasFatalFailure()) return;
  // 200 << 10 KiB is 200 MiB, about half of what the index inflates to.
  constexpr long kBoundKiB = 200 << 10;

  // Both runs write their output to the same file, which each spawn truncates first.
  const childRun imported = runCli({"import", "--app", "codex", pack, "--target", target}, home, t / "out");
  ASSERT_TRUE(WIFEXITED(imported.status)) << imported.status;
  EXPECT_EQ(WEXITSTATUS(imported.status), 0) << imported.out;
  EXPECT_LT(imported.peakKiB, kBoundKiB);
  // The thread's own line, titled "Huge", must reach the home's index even among the oversized
  // lines.
  EXPECT_NE(readFile(home + "/.codex/session_index.jsonl").find("\"Huge\""), std::string::npos);

  const childRun verified =
      runCli({"verify", "--app", "codex", pack, "--target", target, "--json"}, home, t / "out");
  ASSERT_TRUE(WIFEXITED(verified.status)) << verified.status;
  EXPECT_NE(verified.out.find("\"indexed\":true"), std::string::npos) << verified.out;
  EXPECT_LT(verified.peakKiB, kBoundKiB);
}

}  // namespace
