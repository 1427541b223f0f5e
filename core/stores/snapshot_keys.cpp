#include "core/stores/snapshot_keys.h"

#include <algorithm>

namespace core {

namespace {

constexpr std::string_view kMark = "\"trackedFileBackups\":{";

}  // namespace

std::size_t snapshotKeysWriter::inObject(std::string_view data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    const bool name = key_ && depth_ == 1;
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
    // The mark may begin in the bytes written before: they are searched again with these.
    const std::string joined = recent_ + std::string(data.substr(0, std::min(data.size(), kMark.size())));
    std::size_t at = joined.find(kMark);
    std::size_t end;
    if (at != std::string::npos) {
      end = at + kMark.size() - recent_.size();
    } else {
      at = data.find(kMark);
      end = at == std::string_view::npos ? data.size() : at + kMark.size();
    }
    buf_.append(data.substr(0, end));
    const std::string_view passed = data.substr(0, end);
    data.remove_prefix(end);
    if (at != std::string::npos) {
      open_ = true;
      depth_ = 1;
      inString_ = escaped_ = key_ = held_ = false;
      expectKey_ = true;
      recent_.clear();
      continue;
    }
    recent_ = (recent_ + std::string(passed.substr(passed.size() - std::min(passed.size(), kMark.size()))));
    recent_.erase(0, recent_.size() - std::min(recent_.size(), kMark.size() - 1));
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
