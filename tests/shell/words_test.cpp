// The words the page shows for a failed job, and the window's colours before the page draws.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cmd/ferrylog/error_words.h"
#include "cmd/ferrylog/theme.h"
#include "core/base/words.h"

namespace {

using core::Error;
using core::ErrorKind;
using ferrylog::Task;

// Each case pairs a system error with the task it happened in. The same errno gives different
// advice per task; compare EACCES on create during export with EACCES on open during openPack. Raw
// system text, library messages and temporary file paths never reach the result.
TEST(ErrorWords, SystemTextBecomesWhatHappenedAndWhatToDo) {
  // The ".tidewell-tmp" suffix marks a temporary file. The last case shows that a core sentence
  // naming such a path is still replaced.
  const std::string temp = "/home/ana/gone/pack.zip.1a2b3c4d.tidewell-tmp";
  struct Case {
    Error error;
    Task task;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Error::fromErrno("create", temp, ENOENT), Task::exportPack,
       "保存压缩包的文件夹已经不在了，可能被删掉、改了名或者所在的磁盘拔掉了。请重新导出，选一个还在的文件夹。"},
      {Error::fromErrno("create", temp, EACCES), Task::exportPack,
       "没有权限在这个文件夹里保存压缩包。请换一个文件夹（例如「文档」或「下载」）再导出。"},
      {Error::fromErrno("create", temp, EROFS), Task::exportPack,
       "这个文件夹在只读的磁盘上，存不下压缩包。请换一个文件夹再导出。"},
      {Error::fromErrno("write", temp, ENOSPC), Task::exportPack,
       "磁盘空间不够，压缩包没有写完。请腾出一些空间，或者存到别的磁盘上，再导出。"},
      {Error::fromErrno("write", temp, EIO), Task::exportPack,
       "写压缩包时出了错，没有导出完。请再试一次；如果还是不行，换一个文件夹保存。"},
      {Error::fromErrno("open", "/p/pack.zip", EACCES), Task::openPack,
       "没有权限读取这个压缩包。请先把它拷到自己的文件夹里，再导入。"},
      {Error::fromErrno("open", "/p/pack.zip", ENOENT), Task::openPack, "找不到这个压缩包了，它可能被移走或删掉了。请重新选择压缩包。"},
      {Error::wrap("无法打开压缩包：", Error("zip: checksum error", ErrorKind::invalid)), Task::importPack,
       "这个文件不是有效的渡帆压缩包，或者已经损坏了。请在原来的电脑上重新导出一份。"},
      {Error::fromErrno("mkdir", "/t/a", EROFS), Task::importPack, "要写入的文件夹在只读的磁盘上。请换一个文件夹，再试一次。"},
      {Error::fromErrno("mkdir", "/t/a", EDQUOT), Task::importPack, "磁盘空间不够了。请腾出一些空间，再试一次。"},
      {Error::fromErrno("open", "/t/" + std::string(300, 'a'), ENAMETOOLONG), Task::importPack,
       "有文件名或路径太长，系统不允许。请换一个路径短一些的文件夹，再试一次。"},
      {Error::fromErrno("rename", "/s/x.jsonl", EPERM), Task::undoImport,
       "没有权限写入要用的文件夹。请换一个有权限写入的文件夹，再试一次。"},
      {Error("the session index changed while it was merged", ErrorKind::io), Task::undoImport,
       "读写文件时出了错，撤销没有做完。请再试一次。"},
      {Error("the portal went away"), Task::chooseFile, "没能打开选择文件的窗口。请再试一次。"},
      {Error::fromErrno("rename", "/home/ana/app", EIO), Task::moveFolder, "读写文件时出了错，移动没有做完。请再试一次。"},
      {Error::fromErrno("rename", "/home/ana/app", EACCES), Task::moveFolder,
       "没有权限写入要用的文件夹。请换一个有权限写入的文件夹，再试一次。"},
      // The core's own sentence, but naming a temporary file.
      {Error("写不进 " + temp, ErrorKind::io), Task::importPack, "读写文件时出了错，导入没有做完。请再试一次。"},
  };
  // The error's message is streamed so that a failing row is identified.
  for (const Case& c : cases) EXPECT_EQ(ferrylog::errorWords(c.error, c.task), c.want) << c.error.message();
}

// The first loop shows that sentences the core already wrote for a user pass through errorWords
// unchanged, even as ErrorKind::invalid. The second loop's messages hold a library message, an
// embedded system error or a temporary file path, so writtenForUser rejects them.
TEST(ErrorWords, TheCoresOwnSentencesStayAsTheyAre) {
  for (const std::string message : {
           "找不到这次导入：20000101-000000",
           "磁盘空间不够：这个压缩包解开后约 300 MB，/t 所在的磁盘只剩 20 MB",
           "无法打开压缩包：不是 ZIP 压缩包，或者已经损坏",
           "没有权限在 /home/ana/x 里写入，不能用来存放导入的项目文件，请另选一个文件夹",
       }) {
    // writtenForUser returning true is the condition under which errorWords keeps the message
    // itself.
    EXPECT_TRUE(ferrylog::writtenForUser(message)) << message;
    EXPECT_EQ(ferrylog::errorWords(Error(message, ErrorKind::invalid), Task::importPack), message);
  }
  for (const std::string message : {"zip: checksum error", "无法打开压缩包：open /p.zip: Permission denied",
                                    "写不进 /t/a.tidewell-tmp"}) {
    EXPECT_FALSE(ferrylog::writtenForUser(message)) << message;
  }
}

// In English the core's sentences are plain ASCII: they are told from a system's text by being
// the English table's sentences, their values free of system text.
TEST(ErrorWords, InEnglishTheTablesSentencesStayAndSystemTextIsReplaced) {
  // The language is process-wide state. This test switches it to English and switches it back at
  // the end, and it uses only EXPECT so that the restore always runs.
  core::setLanguage(core::Language::english);
  // sayf looks up the English form of the Chinese template and fills {} with the value. The result
  // is a sentence from the English table.
  const std::string refusal = core::sayf("这个压缩包是从 {} 导出的，请回到首页选对应的卡片。", "Claude");
  EXPECT_EQ(refusal, "This pack was exported from Claude. Go back to the home page and choose its card.");
  EXPECT_EQ(ferrylog::errorWords(Error(refusal, ErrorKind::invalid), Task::importPack), refusal);
  const std::string taken = core::sayf(
      "已经有一个叫「{}」的文件，没有覆盖它。请重新导出，换一个文件名，或者在对话框里直接选中这个文件来替换它。", "pack (2).zip");
  // A value with spaces and parentheses still counts as user writing when the rest is a table
  // sentence.
  EXPECT_TRUE(ferrylog::writtenForUser(taken));
  // The rejected forms are a template wrapped around a system error, one wrapped around a
  // temporary path, a bare library message, and an English fragment that is not a whole table
  // sentence.
  for (const std::string& message : {
           // A said sentence around a system's text, or naming a temporary file.
           core::sayf("这个压缩包是从 {} 导出的，请回到首页选对应的卡片。", "open /p.zip: Permission denied"),
           core::sayf("这个压缩包是从 {} 导出的，请回到首页选对应的卡片。", "/t/a.tidewell-tmp"),
           std::string("zip: checksum error"),
           std::string("This pack was exported from Claude."),
       }) {
    EXPECT_FALSE(ferrylog::writtenForUser(message)) << message;
  }
  // An English system error is still replaced, and the replacement is the English version of the
  // export disk-full advice.
  EXPECT_EQ(ferrylog::errorWords(Error::fromErrno("write", "/t/p.zip", ENOSPC), Task::exportPack),
            "The disk is full, so the pack was not finished. Free some space or save to another disk, then export again.");
  core::setLanguage(core::Language::chinese);
}

// A non-empty third argument overrides the theme name: "Adwaita:dark" makes it dark, and plain
// "Adwaita" makes a -dark theme light. Without it, preferDark or a "-dark" suffix in either letter
// case gives dark. "Darkish" shows that the word alone, without the suffix, does not.
TEST(WindowTheme, DarkWhenTheDesktopAsksForIt) {
  struct Case {
    std::string theme;
    bool preferDark;
    std::string variable;
    bool dark;
  };
  const std::vector<Case> cases = {
      {"Adwaita", false, "", false},   {"Adwaita", true, "", true},
      {"Adwaita-dark", false, "", true}, {"Yaru-Dark", false, "", true},
      {"Adwaita", false, "Adwaita:dark", true}, {"Adwaita-dark", false, "Adwaita", false},
      {"Darkish", false, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ferrylog::darkTheme(c.theme, c.preferDark, c.variable), c.dark) << c.theme << " " << c.variable;
  }
  // Each mode maps to one fixed background value, checked exactly.
  EXPECT_EQ(ferrylog::pageBackground(false), 0xf7f5f1u);
  EXPECT_EQ(ferrylog::pageBackground(true), 0x161412u);
}

}  // namespace
