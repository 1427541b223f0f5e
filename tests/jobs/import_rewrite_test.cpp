// The import names the new place of a moved folder or file wherever a transcript names the
// old one: in the spellings that tools and the apps' own records use, not only in the JSON
// strings of the transcript itself.
#include <gtest/gtest.h>

#include <string>

#include "core/claude/projects.h"
#include "jobs/claude_move.h"
#include "support.h"

namespace {

using testing_support::ClaudeMove;
using testing_support::projectOf;
using testing_support::readFile;
using testing_support::writeFile;

// Imports m's pack (exported again with what the test added) and returns the transcript of id
// from the project folder of its new working folder.
std::string importedTranscript(ClaudeMove& m, const std::string& newCwd, const std::string& id) {
  m.exportPack();
  auto r = m.run();
  EXPECT_TRUE(r) << r.error().message();
  return readFile(m.store.projects() + "/" + projectOf(newCwd) + "/" + id + ".jsonl");
}

std::string toolResult(const std::string& text) {
  return R"({"type":"user","message":{"content":[{"type":"tool_result","content":")" + text + R"("}]}})";
}

TEST(ImportRewriteTest, NonAsciiFolderInEscapedArgumentsAndFileUris) {
  ClaudeMove m;
  const std::string cwd = m.old + "/code/Über Service";
  writeFile(cwd + "/main.py", "x");
  const std::string id = fixtures::uuid(7);
  // Arguments JSON-escaped inside the line, by a writer that keeps to ASCII; a file URI.
  m.session(id,
            {toolResult(R"({\"workdir\":\")" + m.old + R"(/code/\\u00dcber Service\"})"),
             toolResult("see file://" + m.old + "/code/%C3%9Cber%20Service/main.py")},
            cwd);
  const std::string now = m.target + "/Über Service";
  const std::string text = importedTranscript(m, now, id);
  EXPECT_EQ(text.find(m.old), std::string::npos) << text;
  EXPECT_NE(text.find(R"(\"workdir\":\")" + m.target + R"(/\\u00dcber Service\")"), std::string::npos) << text;
  EXPECT_NE(text.find("file://" + m.target + "/%C3%9Cber%20Service/main.py"), std::string::npos) << text;
}

TEST(ImportRewriteTest, ProjectFolderInTemporaryPathsFollowsItsNewName) {
  ClaudeMove m;
  const std::string oldProject = core::claudeProjectName(m.appDir), newApp = m.target + "/app";
  const std::string id = fixtures::uuid(8);
  m.session(id, {toolResult("Output is written to /tmp/claude-0/" + oldProject + "/" + id + "/tasks/b1.output"),
                toolResult("the folder " + oldProject + " stays")});
  const std::string text = importedTranscript(m, newApp, id);
  EXPECT_NE(text.find("/tmp/claude-0/" + projectOf(newApp) + "/" + id + "/tasks/b1.output"), std::string::npos)
      << text;
  // Not a path element: the text is left as it is.
  EXPECT_NE(text.find("the folder " + oldProject + " stays"), std::string::npos) << text;
}

TEST(ImportRewriteTest, EveryMentionOfAnOutputFileNamesItsNewPlace) {
  ClaudeMove m;
  const std::string out = m.old + "/notes/out.md", newApp = m.target + "/app";
  const std::string now = m.target + "/其他产出文件/用户目录/notes/out.md";
  const std::string id = fixtures::uuid(9);
  m.session(id, {testing_support::toolLine(out),
                toolResult("File created successfully at: " + out + " (file state is current)"),
                R"({"type":"file-history-snapshot","snapshot":{"trackedFileBackups":{")" + out +
                    R"(":{"backupFileName":"a@v1","version":1,"realParentDir":")" + m.old + R"(/notes"}}}})"});
  const std::string text = importedTranscript(m, newApp, id);
  EXPECT_EQ(text.find(m.old), std::string::npos) << text;
  EXPECT_NE(text.find("File created successfully at: " + now + " (file state"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("realParentDir":")" + m.target + R"(/其他产出文件/用户目录/notes")"), std::string::npos)
      << text;
}

}  // namespace
