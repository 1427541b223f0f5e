// Rollout opening: the streaming Zstandard decoder over every shape of input, and the parent
// thread named in a rollout's first line.
#include "core/codex/rollout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/limits.h"
#include "fixtures/codex_store.h"
#include "support.h"

namespace {

using fixtures::zstdFrame;
using testing_support::TempDir;
using testing_support::TrickleReader;
using testing_support::writeFile;

// Everything the decoder gives for the compressed bytes, fed in steps of `in` and read in
// reads of `out` bytes; nothing when it fails.
std::optional<std::string> decode(const std::string& compressed, std::size_t in, std::size_t out) {
  auto reader = core::zstdDecoder(std::make_unique<TrickleReader>(compressed, in));
  if (!reader) return std::nullopt;
  std::string text;
  std::vector<char> buf(out);
  for (;;) {
    auto got = (*reader)->read(buf.data(), buf.size());
    if (!got) return std::nullopt;
    if (*got == 0) return text;
    text.append(buf.data(), *got);
  }
}

// Text that compresses poorly enough to span many blocks and decoder buffers.
std::string noisyText(std::size_t size) {
  std::string s;
  std::uint32_t x = 12345;
  while (s.size() < size) {
    x = x * 1103515245 + 12345;
    s += "{\"n\":" + std::to_string(x >> 8) + "}\n";
  }
  return s;
}

// A frame of 256 stored bytes whose header asks for a window of 2^windowLog bytes.
std::string frameWithWindowLog(int windowLog) {
  std::string f = "\x28\xB5\x2F\xFD";
  f += '\x40';                                    // content size in 2 bytes, no single segment
  f += static_cast<char>((windowLog - 10) << 3);  // window descriptor
  f += std::string("\x00\x00", 2);                // content size 256
  f += std::string("\x01\x08\x00", 3);            // last block, stored, 256 bytes
  return f + std::string(256, 'w');
}

TEST(ZstdDecoderTest, DecodesWholeStreamsInAnyPieces) {
  const std::string big = noisyText(3 << 20);
  const std::string skippable = std::string("\x50\x2A\x4D\x18\x04\x00\x00\x00", 8) + "skip";
  const struct {
    const char* name;
    std::string compressed;
    std::string text;
  } cases[] = {
      {"one frame", zstdFrame("{\"a\":1}\n{\"b\":2}\n"), "{\"a\":1}\n{\"b\":2}\n"},
      {"several frames", zstdFrame("one\n") + zstdFrame("two\n") + zstdFrame("three"), "one\ntwo\nthree"},
      {"skippable frame between", zstdFrame("a") + skippable + zstdFrame("b"), "ab"},
      {"empty frame", zstdFrame(""), ""},
      {"no bytes at all", "", ""},
      {"many blocks", zstdFrame(big, 1), big},
      {"window at the limit", frameWithWindowLog(core::kZstdWindowLog), std::string(256, 'w')},
  };
  for (const auto& c : cases) {
    for (const auto& [in, out] : {std::pair<std::size_t, std::size_t>{1 << 20, 1 << 16}, {1, 7}, {13, 1}}) {
      if (c.text.size() > 100000 && (in < 1000 || out < 1000)) continue;  // slow, and covered by the others
      const auto text = decode(c.compressed, in, out);
      ASSERT_TRUE(text) << c.name << " in " << in << " out " << out;
      EXPECT_EQ(*text, c.text) << c.name << " in " << in << " out " << out;
    }
  }
}

TEST(ZstdDecoderTest, FailsOnCutCorruptOrOversizedStreams) {
  const std::string frame = zstdFrame(noisyText(200000));
  const struct {
    const char* name;
    std::string compressed;
  } cases[] = {
      {"cut in the middle", frame.substr(0, frame.size() / 2)},
      {"cut before the end", frame.substr(0, frame.size() - 1)},
      {"only the magic number", frame.substr(0, 4)},
      {"second frame cut", zstdFrame("a") + frame.substr(0, 100)},
      {"not Zstandard", "{\"plain\":\"json\"}\n"},
      {"garbage after a frame", zstdFrame("a") + "garbage"},
      {"damaged block",
       [&] {
         std::string d = frame;
         for (std::size_t i = 20; i < 60; ++i) d[i] = static_cast<char>(~d[i]);
         return d;
       }()},
      {"window over 2^31", frameWithWindowLog(32)},
  };
  for (const auto& c : cases) {
    for (std::size_t in : {std::size_t{1} << 20, std::size_t{3}}) {
      EXPECT_FALSE(decode(c.compressed, in, 4096)) << c.name << " in " << in;
    }
  }
  // A rollout of a pack or of a store alike, arriving in pieces: the decoder would take the
  // window its header asks for. (A frame whole in one read and no larger than the output is
  // decoded in one pass, with no window at all.)
  for (const int windowLog : {core::kZstdWindowLog + 1, 31}) {
    EXPECT_FALSE(decode(frameWithWindowLog(windowLog), 3, 4096)) << "window of 2^" << windowLog;
  }
}

TEST(OpenRolloutTest, DecodesOnlyNamesEndingInZst) {
  const std::string text = "{\"x\":1}\n";
  for (const auto& [name, data, want] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"r.jsonl.zst", zstdFrame(text), text},
           {"r.jsonl", text, text},
           {"r.jsonl.ZST", zstdFrame(text), zstdFrame(text)},
           {"r.zst.jsonl", text, text},
       }) {
    auto reader = core::openRollout(name, std::make_unique<core::StringReader>(data));
    ASSERT_TRUE(reader) << name;
    auto all = core::readAll(**reader);
    ASSERT_TRUE(all) << name;
    EXPECT_EQ(*all, want) << name;
  }
}

TEST(RolloutParentTest, ReadsTheFirstLineOfPlainAndCompressedRollouts) {
  TempDir t;
  const std::string parent = "01a277e9-4cf4-7223-93f7-6793578a4bb9";
  const std::string meta = fixtures::sessionMetaLine(fixtures::threadId(1), "/w", parent);
  const std::string second = "{\"type\":\"event_msg\"}\n";
  const std::string tail = noisyText(400000);
  const std::string cutZst = [&] {
    const std::string f = zstdFrame(meta + "\n" + tail, 1);
    return f.substr(0, f.size() - 1000);
  }();
  const struct {
    const char* name;
    std::string file;  // relative to the folder; ".zst" files are written as given
    std::string content;
    std::string ask;  // the path asked for
    std::string want;
  } cases[] = {
      {"plain", "a.jsonl", meta + "\n" + second, "a.jsonl", parent},
      {"no line feed at all", "a.jsonl", meta, "a.jsonl", parent},
      {"compressed, asked by its name", "b.jsonl.zst", zstdFrame(meta + "\n"), "b.jsonl.zst", parent},
      {"only found compressed", "c.jsonl.zst", zstdFrame(meta + "\n"), "c.jsonl", parent},
      {"plain wins over compressed", "d.jsonl", "{}\n", "d.jsonl", ""},
      {"compressed, cut far after the first line", "e.jsonl.zst", cutZst, "e.jsonl.zst", parent},
      {"compressed, cut inside the first line", "f.jsonl.zst", zstdFrame(meta + "\n").substr(0, 20),
       "f.jsonl.zst", ""},
      {"corrupt", "g.jsonl.zst", "not zstd at all\n", "g.jsonl.zst", ""},
      {"only in the second line", "h.jsonl", "{}\n" + meta + "\n", "h.jsonl", ""},
      {"beyond the first 64 KiB", "i.jsonl",
       "{\"pad\":\"" + std::string(65536, 'x') + "\",\"parent_thread_id\":\"" + parent + "\"}\n", "i.jsonl",
       ""},
      {"within the first 64 KiB of a long line", "j.jsonl",
       "{\"parent_thread_id\":\"" + parent + "\",\"pad\":\"" + std::string(200000, 'x') + "\"}\n", "j.jsonl",
       parent},
      {"blank after the colon", "k.jsonl", "{\"parent_thread_id\": \"" + parent + "\"}\n", "k.jsonl", ""},
      {"upper case, then a valid one", "l.jsonl",
       "{\"parent_thread_id\":\"01A277E9-4CF4-7223-93F7-6793578A4BB9\",\"x\":{\"parent_thread_id\":\"" +
           parent + "\"}}\n",
       "l.jsonl", parent},
      {"one character short", "m.jsonl", "{\"parent_thread_id\":\"" + parent.substr(1) + "\"}\n", "m.jsonl",
       ""},
      {"one character long", "n.jsonl", "{\"parent_thread_id\":\"" + parent + "0\"}\n", "n.jsonl", ""},
      {"empty file", "o.jsonl", "", "o.jsonl", ""},
      {"missing", "p.other", "", "p.jsonl", ""},
  };
  writeFile(t / "d.jsonl.zst", zstdFrame(meta + "\n"));
  for (const auto& c : cases) {
    writeFile(t / c.file, c.content);
    EXPECT_EQ(core::rolloutParent(t / c.ask), c.want) << c.name;
  }
}

// Rollouts written by the real Codex: none names a parent, each decodes back to its bytes
// when compressed, and the parent is found once its first line names one.
TEST(RolloutParentTest, RealRollouts) {
  const std::string shared = testing_support::sharedDir();
  if (shared.empty()) GTEST_SKIP() << "the shared material is absent";
  TempDir t;
  int seen = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(shared + "/realdata/codex/sessions")) {
    if (!e.is_regular_file()) continue;
    ++seen;
    const std::string path = e.path().string();
    const std::string original = testing_support::readFile(path);
    EXPECT_EQ(core::rolloutParent(path), "") << path;

    const std::string zst = t / "r.jsonl.zst";
    writeFile(zst, zstdFrame(original));
    auto file = core::FileReader::open(zst);
    ASSERT_TRUE(file);
    auto reader = core::openRollout(zst, std::move(*file));
    ASSERT_TRUE(reader);
    auto all = core::readAll(**reader);
    ASSERT_TRUE(all) << path;
    EXPECT_EQ(*all, original) << path;

    // The parent goes where a sub-agent's rollout has it: inside the session_meta payload.
    std::string named = original;
    const std::size_t at = named.find("\"payload\":{");
    ASSERT_NE(at, std::string::npos) << path;
    named.insert(at + 11, "\"parent_thread_id\":\"019cc1e9-6537-70a3-a8cd-d2957e043dd4\",");
    writeFile(zst, zstdFrame(named));
    EXPECT_EQ(core::rolloutParent(t / "r.jsonl"), "019cc1e9-6537-70a3-a8cd-d2957e043dd4") << path;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
