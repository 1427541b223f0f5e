#include "core/jobs/fate.h"

#include "core/base/sizes.h"
#include "core/base/text.h"
#include "core/base/time.h"

namespace core {

namespace {

// A local copy changed this recently may be one its app is writing.
constexpr std::int64_t kRecentNanos = 600 * kNanosPerSecond;

}  // namespace

std::string_view fateName(fateKind kind) {
  switch (kind) {
    case fateKind::add:
      return "add";
    case fateKind::keepBeside:
      return "keep";
    case fateKind::replace:
      return "update";
    case fateKind::repair:
      return "repair";
    case fateKind::skip:
      return "skip";
    case fateKind::none:
      return "none";
    case fateKind::removed:
      return "removed";
    case fateKind::record:
      return "record";
    case fateKind::measure:
      return "measure";
  }
  return "";
}

entryFate specialFate() {
  return {fateKind::skip, "", "链接或设备文件不会导入"};
}

entryFate leftOutFate(leftOut kind, std::string dest, std::string_view why) {
  if (kind == leftOut::tooLong) return {fateKind::skip, std::move(dest), std::string(why)};
  return {fateKind::skip, "", "压缩包里的这份数据坏了（" + std::string(why) + "）"};
}

entryFate decideTranscript(const transcriptFacts& f) {
  if (f.removed) return {fateKind::removed, "", "这个对话在这台电脑上删掉了"};
  if (f.superseded) return {fateKind::none, f.path, "同一个对话有更大的一份"};
  if (f.path.empty()) return {fateKind::none, "", ""};
  if (!f.present) {
    if (f.twin) return {fateKind::skip, f.path, "这个对话在这里已经有了"};
    return {fateKind::add, f.path, ""};
  }
  // Ours to finish whatever its time says; not proven ours, it is a local copy like any other.
  if (f.unfinished) {
    if (!f.proven) return {fateKind::measure, f.path, ""};
    if (*f.proven) return {fateKind::repair, f.path, "上次没导完的文件，重新写"};
  }
  if (f.now - f.localMtime < kRecentNanos) return {fateKind::skip, f.path, "这里的副本十分钟内改过"};
  if (f.rewritten && f.compressedHere)
    return {fateKind::skip, f.path, "这里的副本是压缩的，压缩包里的需要改写路径"};
  if (!f.written) return {fateKind::measure, f.path, ""};
  if (f.localSize >= *f.written) return {fateKind::skip, f.path, "这里的副本不比压缩包里的小"};
  return {fateKind::replace, f.path, "先备份这里的副本，再换成压缩包里更完整的"};
}

void fateTally::add(const entryFate& fate, entryClass what, const std::string& conversation,
                    std::int64_t bytes) {
  if (what == entryClass::other) {
    if (fate.kind == fateKind::skip) ++result_.Skipped;
    return;
  }
  if (fate.kind == fateKind::removed) {
    removed_.insert(conversation);
    return;
  }
  ++result_.Files;
  if (what == entryClass::transcript && !conversation.empty()) sessions_.insert(conversation);
  switch (fate.kind) {
    case fateKind::skip:
      ++result_.Skipped;
      return;
    case fateKind::replace:
      ++result_.Updated;
      break;
    case fateKind::keepBeside:
      ++result_.Kept;
      [[fallthrough]];
    case fateKind::add:
    case fateKind::repair:
      ++result_.Added;
      if (what == entryClass::file) ++result_.FolderFiles;
      break;
    default:
      return;
  }
  result_.Bytes = addSizes(result_.Bytes, bytes);
}

void fateTally::leave(leftOut kind, std::string_view name) {
  ++result_.Skipped;
  (kind == leftOut::tooLong ? result_.TooLong : result_.Damaged).push_back(text::toValidUtf8(name));
}

JobResult fateTally::result() const {
  JobResult r = result_;
  r.Sessions = static_cast<std::int64_t>(sessions_.size());
  r.Removed = static_cast<std::int64_t>(removed_.size());
  return r;
}

}  // namespace core
