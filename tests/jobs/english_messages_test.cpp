// The core's messages in English when the process speaks English: refusals, undo reports and
// import notes of real jobs, with no Chinese left in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/words.h"
#include "core/jobs/import.h"
#include "core/jobs/move.h"
#include "core/jobs/undo.h"
#include "core/stores/relocate.h"
#include "jobs/claude_move.h"
#include "support.h"

namespace {

using testing_support::ClaudeMove;
using testing_support::writeFile;

// English for the test's length, Chinese again after it whatever happens.
struct InEnglish {
  InEnglish() { core::setLanguage(core::Language::english); }
  ~InEnglish() { core::setLanguage(core::Language::chinese); }
};

// The messages here name only the test's own ASCII paths: any other byte is untranslated text.
bool plainAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TEST(EnglishMessagesTest, JobsSpeakEnglish) {
  const InEnglish english;
  struct Said {
    std::string what, text, part;
  };
  std::vector<Said> said;

  {
    ClaudeMove m;
    writeFile(m.target, "a file where the folder should be");
    auto refused = m.run();
    ASSERT_FALSE(refused);
    said.push_back(
        {"an import into a file", refused.error().message(), m.target + " is a file, not a folder"});
  }
  {
    ClaudeMove m;
    core::moveRequest r;
    r.app = "claude";
    r.paths = m.request().paths;
    r.from = m.home + "/gone";
    r.to = m.home + "/never";
    auto refused = core::Move(r, m.host);
    ASSERT_FALSE(refused);
    said.push_back({"a move with neither place", refused.error().message(),
                    "neither the old place " + r.from + " nor the new place " + r.to + " exists"});
  }
  {
    ClaudeMove m;
    auto imported = m.run();
    ASSERT_TRUE(imported) << imported.error().message();
    said.push_back({"the import's note", imported->Note, "claude --resume"});
    const std::string changed = m.target + "/app/main.py";
    writeFile(changed, "print('mine now')\n");
    core::undoRequest u;
    u.app = "claude";
    u.paths = m.request().paths;
    auto undone = core::Undo(u, m.host);
    ASSERT_TRUE(undone) << undone.error().message();
    const auto kept = std::find_if(undone->kept.begin(), undone->kept.end(),
                                   [&](const core::undoKept& k) { return k.path == changed; });
    ASSERT_NE(kept, undone->kept.end());
    said.push_back({"an undo keeping a changed file", kept->why, "changed after the import; kept"});
  }

  {
    const core::FakeHost host = testing_support::fakeHost("/home/ana");
    said.push_back({"the folder an import suggests", core::SuggestTarget(host, "codex"), "/home/ana/ChatGPT migration"});
  }

  for (const Said& s : said) {
    EXPECT_NE(s.text.find(s.part), std::string::npos) << s.what << ": " << s.text;
    EXPECT_TRUE(plainAscii(s.text)) << s.what << ": " << s.text;
  }
}

}  // namespace
