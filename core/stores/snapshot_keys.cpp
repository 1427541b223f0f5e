#include "core/stores/snapshot_keys.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace core {

namespace {

// Where a file's name begins: the members of a snapshot's object, or the string value that
// names the file of one change ("file-history-delta" lines).
struct mark {
  std::string_view text;
  bool value;
};
constexpr mark kMarks[] = {{"\"trackedFileBackups\":{", false}, {"\"trackingPath\":\"", true}};
constexpr std::size_t kLongest = kMarks[0].text.size();
constexpr std::string_view kMarksBegin = "\"track";  // how both begin

// The first mark in text, in one pass: its place and which one; nothing (npos) when there is
// none. Marks never overlap: one that begins later also ends later.
std::pair<std::size_t, const mark*> firstMark(std::string_view text) {
  for (std::size_t at = text.find(kMarksBegin); at != std::string_view::npos;
       at = text.find(kMarksBegin, at + 1)) {
    for (const mark& m : kMarks) {
      if (text.substr(at).starts_with(m.text)) return {at, &m};
    }
  }
  return {std::string_view::npos, nullptr};
}

}  // namespace

std::size_t snapshotKeysWriter::inObject(std::string_view data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    const bool name = value_ || (key_ && depth_ == 1);
    if (c == '\n') {
      open_ = false;
      if (held_) buf_ += '\\';
      held_ = false;
      return i;
    }
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
        if (held_) {
          held_ = false;
          buf_ += c == '\\' ? "/" : std::string("\\") + c;
          continue;
        }
      } else if (c == '\\') {
        escaped_ = true;
        held_ = name;
        if (held_) continue;
      } else if (c == '"') {
        inString_ = false;
        if (value_) {
          buf_ += c;
          open_ = false;
          return i + 1;
        }
      }
      buf_ += c;
      continue;
    }
    buf_ += c;
    switch (c) {
      case '"':
        inString_ = true;
        key_ = depth_ == 1 && expectKey_;
        break;
      case '{':
      case '[':
        ++depth_;
        break;
      case '}':
      case ']':
        if (--depth_ == 0) {
          open_ = false;
          return i + 1;
        }
        break;
      case ',':
        expectKey_ = depth_ == 1;
        break;
      case ':':
        if (depth_ == 1) expectKey_ = false;
        break;
      default:
        break;
    }
  }
  return data.size();
}

Status snapshotKeysWriter::write(std::string_view data) {
  buf_.clear();
  while (!data.empty()) {
    if (open_) {
      data.remove_prefix(inObject(data));
      continue;
    }
    // A mark may begin in the bytes written before: they are searched again with these.
    const std::string joined = recent_ + std::string(data.substr(0, std::min(data.size(), kLongest)));
    auto [at, found] = firstMark(joined);
    std::size_t end;
    if (found) {
      end = at + found->text.size() - recent_.size();
    } else {
      std::tie(at, found) = firstMark(data);
      end = found ? at + found->text.size() : data.size();
    }
    buf_.append(data.substr(0, end));
    const std::string_view passed = data.substr(0, end);
    data.remove_prefix(end);
    if (found) {
      open_ = true;
      value_ = found->value;
      depth_ = 1;
      inString_ = value_;
      escaped_ = key_ = held_ = false;
      expectKey_ = true;
      recent_.clear();
      continue;
    }
    recent_ = (recent_ + std::string(passed.substr(passed.size() - std::min(passed.size(), kLongest))));
    recent_.erase(0, recent_.size() - std::min(recent_.size(), kLongest - 1));
  }
  return out_.write(buf_);
}

Status snapshotKeysWriter::finish() {
  if (!held_) return {};
  held_ = false;
  return out_.write("\\");
}

std::string slashSnapshotKeys(std::string_view text) {
  StringWriter out;
  snapshotKeysWriter keys(out);
  (void)keys.write(text);
  (void)keys.finish();
  return out.data();
}

}  // namespace core
