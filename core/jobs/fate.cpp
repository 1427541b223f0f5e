/*
 * Implements the one fate decision and the counts built from it. decideTranscript checks its facts
 * in a fixed order, so an earlier fact wins over a later one: removed, superseded, no place,
 * nothing here, unfinished work, then the line relation and recency. Its measure result tells the
 * caller to gather the missing proof or lines and ask again. fateTally accumulates a JobResult
 * entry by entry and keeps sets of conversation ids, so Sessions, Removed and Forked count
 * conversations rather than entries; result() fills them in from the sets.
 */
#include "core/jobs/fate.h"

#include "core/base/sizes.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/words.h"

namespace core {

namespace {

// A local copy changed this recently may be one its app is writing.
constexpr std::int64_t kRecentNanos = 600 * kNanosPerSecond;

// Shared by both fork outcomes of decideTranscript: a fork at an empty fork place, and a forkable
// copy.
std::string forkWhy() {
  return std::string(say("两台电脑上都有新内容：这里的副本不动，压缩包里的另存为新对话"));
}

}  // namespace

std::string_view fateName(fateKind kind) {
  switch (kind) {
    case fateKind::add:
      return "add";
    case fateKind::keepBeside:
      return "keep";
    case fateKind::replace:
      return "update";
    case fateKind::fork:
      return "fork";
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
  // Reached only for a value outside the enumerators, since every case returns.
  return "";
}

entryFate specialFate() {
  return {fateKind::skip, "", std::string(say("链接或设备文件不会导入"))};
}

entryFate leftOutFate(leftOut kind, std::string dest, std::string_view why) {
  // Only tooLong keeps dest and passes why through; a damaged entry has no dest, and its read
  // error is wrapped into the reason.
  if (kind == leftOut::tooLong) return {fateKind::skip, std::move(dest), std::string(why)};
  return {fateKind::skip, "", sayf("压缩包里的这份数据坏了（{}）", why)};
}

entryFate decideTranscript(const transcriptFacts& f) {
  if (f.removed) return {fateKind::removed, "", std::string(say("这个对话在这台电脑上删掉了"))};
  if (f.superseded) return {fateKind::none, f.path, std::string(say("同一个对话有更大的一份"))};
  // A transcript with no local place ends as none with an empty why, before anything on disk is
  // looked at.
  if (f.path.empty()) return {fateKind::none, "", ""};
  if (!f.present) {
    // Nothing lies at a fork's place, so the pack's copy written there becomes the fork itself.
    if (f.forkPlace) return {fateKind::fork, f.path, forkWhy()};
    return {fateKind::add, f.path, ""};
  }
  // Ours to finish whatever its time says; not proven ours, it is a local copy like any other.
  if (f.unfinished) {
    // While the proof is unknown the caller must extract and prove first. A proven false falls
    // through and is judged by its lines like any local copy.
    if (!f.proven) return {fateKind::measure, f.path, ""};
    if (*f.proven) return {fateKind::repair, f.path, std::string(say("上次没导完的文件，重新写"))};
  }
  if (!f.lines) return {fateKind::measure, f.path, ""};
  if (f.lines->secondInFirst)
    return {fateKind::skip, f.path, std::string(say("这里的副本已经有压缩包里的每一行"))};
  // Example: now at 1,000 s and local mtime at 500 s, in nanoseconds, differ by 500 s < 600 s, so
  // the copy is recent. A future mtime gives a negative difference and counts as recent too.
  const bool recent = f.now - f.localMtime < kRecentNanos;
  // secondInFirst is tested first, so identical copies (each containing the other) are skipped,
  // not replaced. A recent copy that the pack's contains still forks below when forkable.
  if (f.lines->firstInSecond && !recent)
    return {fateKind::replace, f.path, std::string(say("先备份这里的副本，再换成压缩包里更完整的"))};
  if (f.forkable) return {fateKind::fork, f.path, forkWhy()};
  return {
      fateKind::skip, f.path,
      std::string(recent ? say("这里的副本十分钟内改过") : say("两边各有对方没有的内容，这里的副本不动"))};
}

void fateTally::add(const entryFate& fate, entryClass what, const std::string& conversation,
                    std::int64_t bytes) {
  // Other entries never count in Files; they count only when skipped.
  if (what == entryClass::other) {
    if (fate.kind == fateKind::skip) ++result_.Skipped;
    return;
  }
  // Removed entries count once per conversation and stay out of Files.
  if (fate.kind == fateKind::removed) {
    removed_.insert(conversation);
    return;
  }
  ++result_.Files;
  if (what == entryClass::transcript && !conversation.empty()) sessions_.insert(conversation);
  switch (fate.kind) {
    case fateKind::skip:
      // Skipped entries count in both Files and Skipped but return before their bytes are added.
      ++result_.Skipped;
      return;
    case fateKind::replace:
      ++result_.Updated;
      break;
    case fateKind::fork:
      // A fork goes on through the add branch, so it also counts as Added. keepBeside counts as
      // Kept and then as Added.
      if (!conversation.empty()) forked_.insert(conversation);
      [[fallthrough]];
    case fateKind::keepBeside:
      if (fate.kind == fateKind::keepBeside) ++result_.Kept;
      [[fallthrough]];
    case fateKind::add:
    case fateKind::repair:
      ++result_.Added;
      if (what == entryClass::file) ++result_.FolderFiles;
      break;
    // none, record and measure count in Files only, with no bytes.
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
  // Works on a copy, so result() can be called again; the set sizes replace whatever the counters
  // hold.
  JobResult r = result_;
  r.Sessions = static_cast<std::int64_t>(sessions_.size());
  r.Removed = static_cast<std::int64_t>(removed_.size());
  r.Forked = static_cast<std::int64_t>(forked_.size());
  return r;
}

}  // namespace core
