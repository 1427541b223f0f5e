#include "cmd/ferrylog/error_words.h"

#include <algorithm>
#include <cstdio>

#include "core/base/files.h"
#include "core/base/words.h"

namespace ferrylog {

namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when text holds a system's error text after a colon ("open /x: Permission denied").
bool holdsSystemText(std::string_view text) {
  for (std::size_t at = text.find(": "); at != std::string_view::npos; at = text.find(": ", at + 1)) {
    if (at + 2 < text.size() && isAsciiLetter(text[at + 2])) return true;
  }
  return false;
}

// True when message is the format text with its "{}" filled in, none of them with system text.
// Each value is taken as short as the text after it allows.
bool fillsIn(std::string_view format, std::string_view message) {
  const std::size_t field = format.find("{}");
  if (field == std::string_view::npos) return format == message;
  if (message.substr(0, field) != format.substr(0, field)) return false;
  format.remove_prefix(field + 2);
  message.remove_prefix(field);
  const std::size_t next = format.find("{}");
  const std::string_view literal = format.substr(0, next);
  for (std::size_t at = literal.empty() && next == std::string_view::npos ? message.size() : message.find(literal);
       at != std::string_view::npos; at = message.find(literal, at + 1)) {
    if (holdsSystemText(message.substr(0, at))) return false;
    if (fillsIn(format, message.substr(at))) return true;
    if (literal.empty()) return false;
  }
  return false;
}

// The sentence for a system error of this kind; empty for kinds without their own words.
std::string_view kindWords(core::ErrorKind kind, Task task) {
  using core::ErrorKind;
  using core::say;
  if (task == Task::chooseFile) return {};
  const bool writing = task == Task::exportPack;
  switch (kind) {
    case ErrorKind::denied:
      if (task == Task::openPack) return say("没有权限读取这个压缩包。请先把它拷到自己的文件夹里，再导入。");
      return writing ? say("没有权限在这个文件夹里保存压缩包。请换一个文件夹（例如「文档」或「下载」）再导出。")
                     : say("没有权限写入要用的文件夹。请换一个有权限写入的文件夹，再试一次。");
    case ErrorKind::read_only:
      return writing ? say("这个文件夹在只读的磁盘上，存不下压缩包。请换一个文件夹再导出。")
                     : say("要写入的文件夹在只读的磁盘上。请换一个文件夹，再试一次。");
    case ErrorKind::no_space:
      return writing ? say("磁盘空间不够，压缩包没有写完。请腾出一些空间，或者存到别的磁盘上，再导出。")
                     : say("磁盘空间不够了。请腾出一些空间，再试一次。");
    case ErrorKind::name_too_long:
      return say("有文件名或路径太长，系统不允许。请换一个路径短一些的文件夹，再试一次。");
    case ErrorKind::not_found:
      if (writing) return say("保存压缩包的文件夹已经不在了，可能被删掉、改了名或者所在的磁盘拔掉了。请重新导出，选一个还在的文件夹。");
      if (task == Task::openPack) return say("找不到这个压缩包了，它可能被移走或删掉了。请重新选择压缩包。");
      return say("要用的文件或文件夹不见了，可能被移走或删掉了。请确认压缩包和存放的文件夹都还在，再试一次。");
    case ErrorKind::invalid:
      if (task == Task::openPack || task == Task::importPack)
        return say("这个文件不是有效的渡帆压缩包，或者已经损坏了。请在原来的电脑上重新导出一份。");
      return {};
    default:
      return {};
  }
}

// The sentence for any other system error.
std::string_view generalWords(Task task) {
  using core::say;
  switch (task) {
    case Task::chooseFile:
      return say("没能打开选择文件的窗口。请再试一次。");
    case Task::exportPack:
      return say("写压缩包时出了错，没有导出完。请再试一次；如果还是不行，换一个文件夹保存。");
    case Task::openPack:
      return say("这个压缩包读不出来，可能已经损坏了。请重新拷贝一份，再试一次。");
    case Task::importPack:
      return say("读写文件时出了错，导入没有做完。请再试一次。");
    case Task::undoImport:
      return say("读写文件时出了错，撤销没有做完。请再试一次。");
    case Task::moveFolder:
      return say("读写文件时出了错，移动没有做完。请再试一次。");
  }
  return {};
}

}  // namespace

bool writtenForUser(std::string_view message) {
  if (message.find(core::kTempSuffix) != std::string_view::npos) return false;
  const bool beyondAscii =
      std::any_of(message.begin(), message.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (beyondAscii && !holdsSystemText(message)) return true;
  return std::any_of(core::englishWords().begin(), core::englishWords().end(),
                     [message](const core::WordEntry& e) { return fillsIn(e.english, message); });
}

std::string errorWords(const core::Error& error, Task task) {
  if (writtenForUser(error.message())) return error.message();
  // The system's own text stays in the log, where a report of the problem can quote it.
  std::fprintf(stderr, "ferrylog: %s\n", error.message().c_str());
  const std::string_view words = kindWords(error.kind(), task);
  return std::string(words.empty() ? generalWords(task) : words);
}

}  // namespace ferrylog
