// What inspect lists of a pack: every top-level conversation with its title and working folder,
// read from the first lines of the pack's own entries.
#include "core/jobs/pack_conversations.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/host.h"
#include "core/claude/titles.h"
#include "core/pack/zip_writer.h"
#include "fixtures/claude_store.h"
#include "fixtures/codex_store.h"
#include "support.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes the entries into a temporary zip and reopens it. The inner scope closes the writer before
// the reader opens the file. A failed listing yields an empty vector, with the failure already
// recorded by EXPECT_TRUE.
std::vector<core::packConversation> listOf(const Entries& entries) {
  testing_support::TempDir t;
  const std::string path = t / "pack.zip";
  {
    auto zip = core::ZipWriter::create(path, core::realHost());
    EXPECT_TRUE(zip);
    for (const auto& [name, content] : entries) EXPECT_TRUE((*zip)->addBytes({name}, content));
    EXPECT_TRUE((*zip)->close());
  }
  auto pack = core::ZipReader::open(path, core::realHost());
  EXPECT_TRUE(pack);
  // No cancel token is given.
  auto list = core::packConversations(**pack, nullptr);
  EXPECT_TRUE(list);
  return list ? *list : std::vector<core::packConversation>{};
}

// Builds a dated rollout entry name that ends in the thread id.
std::string rollout(const std::string& id) {
  return "codex/sessions/2026/01/02/rollout-2026-01-02T03-04-05-" + id + ".jsonl";
}

// The two forms of a user message event that rollouts carry, older and newer.
std::string promptEvent(const std::string& text) {
  // The text is placed into the JSON unescaped, so callers pass text that is already escaped.
  return R"({"type":"event_msg","payload":{"type":"user_message","message":")" + text + "\"}}\n";
}
std::string promptItem(const std::string& text) {
  return R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"UserMessage","content":[{"type":"text","text":")" +
         text + "\"}]}}}\n";
}

TEST(PackConversationsTest, CodexThreadsTakeTheIndexNameElseTheirFirstWords) {
  const std::string a = fixtures::uuid(1), b = fixtures::uuid(2), c = fixtures::uuid(3), d = fixtures::uuid(4);
  const std::string environment =
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>"}]}})"
      "\n";
  // Thread a appears twice in the index, and the later entry's name is the one expected. Thread c
  // names a as its parent, so it is left out. Thread d has no prompt and no folder.
  const auto list = listOf({
      {"codex/session_index.jsonl",
       R"({"id":")" + a + R"(","thread_name":"Named once","updated_at":"2026-01-01T00:00:00Z"})" "\n" +
           R"({"id":")" + a + R"(","thread_name":"Named again","updated_at":"2026-01-02T00:00:00Z"})" "\n"},
      {rollout(a), fixtures::sessionMetaLine(a, "/w/a") + "\n" + promptEvent("not the name")},
      {rollout(b) + ".zst", fixtures::zstdFrame(fixtures::sessionMetaLine(b, "/w/b") + "\n" + environment +
                                                 promptItem("Add   a\\ncountdown"))},
      {rollout(c), fixtures::sessionMetaLine(c, "/w/a", a) + "\n" + promptEvent("a sub-agent's task")},
      {rollout(d), fixtures::sessionMetaLine(d, "") + "\n"},
  });
  // Three listed, in the order a, b, d, without the sub-agent thread c.
  ASSERT_EQ(list.size(), 3u);
  const std::vector<std::vector<std::string>> expected = {
      {a, "Named again", "/w/a"}, {b, "Add a countdown", "/w/b"}, {d, std::string(core::kUntitled), ""}};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ((std::vector<std::string>{list[i].id, list[i].title, list[i].folder}), expected[i]) << i;
  }
}

TEST(PackConversationsTest, ClaudeSubAgentTranscriptsAreLeftOut) {
  const std::string a = fixtures::uuid(1);
  // The sub-agent transcript under the session's folder and the memory file are not conversations.
  // Only the top-level transcript is listed, titled by its first prompt.
  const auto list = listOf({
      {"claude/projects/-w-app/" + a + ".jsonl", fixtures::claudeLine("/w/app", a, "hello there") + "\n"},
      {"claude/projects/-w-app/" + a + "/subagents/agent-1.jsonl", fixtures::claudeLine("/w/app", a, "sub") + "\n"},
      {"claude/projects/-w-app/memory/MEMORY.md", "notes\n"},
  });
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, a);
  EXPECT_EQ(list[0].title, "hello there");
  EXPECT_EQ(list[0].folder, "/w/app");
}

}  // namespace
