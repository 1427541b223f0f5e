// The import's dry run: the same checks, the same plan and the same decisions as the import,
// each entry's fate told and counted as the import counts it, nothing written (not the target,
// not the map file, not a folder).
#include <sys/stat.h>

#include <unordered_map>

#include "core/base/crc.h"
#include "core/base/files.h"
#include "core/base/name_limits.h"
#include "core/base/sizes.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/claude/app_records.h"
#include "core/jobs/extract.h"
#include "core/jobs/fate.h"
#include "core/jobs/forks.h"
#include "core/jobs/import.h"
#include "core/jobs/import_steps.h"
#include "core/jobs/own_work.h"
#include "core/jobs/plan.h"
#include "core/pack/entry_mode.h"
#include "core/stores/sync.h"

namespace core {

namespace {

// Counts what a rewrite would write, and its CRC-32.
class countingWriter final : public Writer {
 public:
  // Adds the chunk's length to the size and chains its bytes into the running CRC; it never fails,
  // so a failed rewrite can only come from reading the entry.
  Status write(std::string_view data) override {
    size_ += static_cast<std::int64_t>(data.size());
    crc_ = crc32Update(crc_, data.data(), data.size());
    return {};
  }
  fileSum sum() const { return {size_, crc_}; }

 private:
  std::int64_t size_ = 0;
  std::uint32_t crc_ = 0;
};

// The size and CRC-32 of the entry as it would be written; the error when it cannot be read.
Result<fileSum> writtenSum(const ZipReader& pack, const ZipEntry& e, const lineRewriter* rw,
                           const textChange* change, std::string_view dest) {
  const bool across = recompressed(e.name, dest);
  // With no rewrite, no fork change and no recompression, the entry would be copied as stored, so
  // the archive's recorded size and CRC stand in for it without opening it.
  if (!rw && !change && !across) return fileSum{static_cast<std::int64_t>(e.size), e.crc};
  auto in = pack.openEntry(e);
  if (!in) return unexpected(in.error());
  countingWriter out;
  Status s;
  if (change) {
    s = writeChanged(out, std::move(*in), e.name, rw, *change);
  } else if (across) {
    s = writeRecompressed(out, std::move(*in), e.name, rw, dest);
  } else {
    s = text::hasSuffix(dest, ".zst") ? rw->copyZst(out, **in) : rw->copy(out, **in);
  }
  if (!s) return unexpected(s.error());
  return out.sum();
}

class preview {
 public:
  preview(const importRequest& req, const Host& host, openedPack& pack, importPlan plan)
      : req_(req),
        host_(host),
        style_(host.style()),
        pack_(pack),
        plan_(std::move(plan)),
        mapper_(newMapper(req.paths.config(req.app, host), host.style())) {
    // The header carries the pack's size and modification time, so only the journals of an earlier
    // import of this same pack file are found and consulted for unfinished work.
    earlier_ = ownWork::find(style_, req.paths.root(req.app), importHeader(req, host, host.nowNanos()));
  }

  // Order matters: chosen_ must be set before findForks, because factsAt reads it; findForks runs
  // before the plan is described, so the fork records it appends to plan_.metas are shown; entries
  // are decided in archive order, so landing_ holds what earlier entries would have written.
  void run(previewSink& out) {
    chosen_ = chooseEntries(pack_.accepted.entries, plan_);
    // Entries classify refused, or duplicate names, are counted once here and never reach decide.
    tally_.refuse(pack_.accepted.unsafe);
    findForks();
    describePlanEntries(plan_, [&](const OrderedJson& line) { out.planEntry(line); });
    out.planRest(describePlanRest(plan_));
    for (const ZipEntry& e : pack_.accepted.entries) out.entry(decide(e));
    JobResult result = tally_.result();
    result.Path = req_.pack;
    result.Target = req_.target;
    result.Folders = static_cast<std::int64_t>(pack_.manifest.Workspaces.size());
    result.Note = forkNote(result);
    // The result is turned to text and parsed back to keep its field order; if the parse fails, an
    // empty object is reported instead.
    out.result(parseOrderedJson(writeJson(toJson(result))).value_or(OrderedJson::object()));
  }

 private:
  // The conversations that fork, as the import finds them; their records join the plan.
  void findForks() {
    places_ = conversationPlaces(req_.app, pack_.local);
    // A conversation without a local place, or whose place is too long to reach, gives no facts to
    // the fork search.
    const auto facts = [this](const ZipEntry& e, const std::string& key) -> std::optional<transcriptFacts> {
      const auto path = mapper_.localPath(key);
      if (!path || unreachablePath(*path)) return std::nullopt;
      return factsAt(e, *path);
    };
    const forkSearch search{req_.app, pack_.zip.get(),      &pack_.accepted.entries,
                            &plan_,   pack_.accepted.index, pack_.manifest.Machine,
                            style_,   req_.cancel,          facts};
    // Stopped, the dry run tells what it found so far.
    (void)core::findForks(search, places_);
    for (claudeMetaImport& m : forkRecords(plan_.metas, places_)) plan_.metas.push_back(std::move(m));
  }

  transcriptFacts factsAt(const ZipEntry& e, const std::string& path) const {
    // A conversation the plan removes is answered from the plan alone; only otherwise is the disk
    // looked at, and the journal asked about it only when a file is present.
    transcriptFacts f = plannedFacts(plan_, chosen_, places_, e, path, host_.nowNanos());
    if (f.removed) return f;
    statLocal(f);
    if (f.present) f.unfinished = earlier_.unfinishedAt(path);
    return f;
  }

  OrderedJson row(const ZipEntry& e, const entryFate& fate) {
    OrderedJson r = OrderedJson::object();
    r["name"] = e.name;
    r["action"] = fateName(fate.kind);
    r["dest"] = fate.dest;
    r["why"] = fate.why;
    return r;
  }

  // An entry the import leaves out whole.
  OrderedJson leftOutRow(const ZipEntry& e, leftOut kind, std::string dest, std::string_view why) {
    // Counting happens here, so every left-out entry is both tallied and listed.
    tally_.leave(kind, e.name);
    return row(e, leftOutFate(kind, std::move(dest), why));
  }

  OrderedJson counted(const ZipEntry& e, const entryFate& fate, entryClass what, const std::string& id,
                      std::int64_t bytes) {
    tally_.add(fate, what, id, bytes);
    return row(e, fate);
  }

  OrderedJson decide(const ZipEntry& e) {
    // Session records are only listed, not tallied; their work is the plan's metas.
    if (text::hasPrefix(e.name, "claude/app-sessions/")) return row(e, {fateKind::record, "", ""});
    if (kindOf(e) == entryKind::special) return counted(e, specialFate(), entryClass::other, "", 0);
    const std::string owner = conversationOf(req_.app, e.name);
    // An empty destination means no place inside its folder; it is kept empty rather than routed,
    // so decideFileEntry marks it as outside.
    if (auto dest = extraTarget(host_, req_.app, req_.paths, plan_.reloc, pack_.manifest.Home, e.name)) {
      return decideFileEntry(e, dest->empty() ? *dest : places_.pathFor(owner, *dest));
    }
    if (auto dest = storeFileTarget(plan_, mapper_, e.name))
      return decideFileEntry(e, places_.pathFor(owner, *dest));
    // An entry of a conversation the plan skips takes its id from its Claude session; others take
    // the app's session id.
    const std::string id = plan_.skip(e.name) ? claudeSessionOf(e.name) : sessionID(req_.app, e.name);
    return decideTranscriptEntry(e, id);
  }

  // What lies at path, with what this run would have put in place before.
  found lookAt(const ZipEntry& e, const std::string& path) const {
    struct stat st {};
    // lstat: a link is not followed, so it counts as something other than the entry. When nothing
    // is on disk, a file this run would already have put there is compared instead, by size and
    // CRC.
    if (::lstat(path.c_str(), &st) != 0) {
      const auto it = landing_.find(path);
      if (it == landing_.end()) return found::nothing;
      return it->second.size == static_cast<std::int64_t>(e.size) && it->second.crc == e.crc ? found::same
                                                                                             : found::other;
    }
    if (!S_ISREG(st.st_mode)) return found::other;
    if (static_cast<std::uint64_t>(st.st_size) == e.size && fileCRC(path) == e.crc) return found::same;
    // A differing file counts as unfinished only when an earlier run of this import wrote it;
    // anything else is the user's.
    return earlier_.wrote(path) ? found::unfinished : found::other;
  }

  OrderedJson decideFileEntry(const ZipEntry& e, const std::string& dest) {
    if (const auto why = unreachablePath(dest)) return leftOutRow(e, leftOut::tooLong, dest, *why);
    fileFacts facts;
    facts.outside = dest.empty();
    const auto look = [&](int n) {
      // n 0 asks about dest itself; n 1, 2 and so on ask about the keptName variants in the same
      // folder, where a kept-beside copy would go.
      const std::string at = n == 0 ? dest : style_.join(style_.parent(dest), keptName(style_.base(dest), n));
      return std::pair{at, lookAt(e, at)};
    };
    entryFate fate = decideFile(facts, look);
    if (fate.kind == fateKind::measure) {
      // Without writing, a beginning cannot be compared: an unfinished file counts as proven
      // when its journaled sum is the pack's.
      facts.proven = earlier_.wroteAs(fate.dest, {static_cast<std::int64_t>(e.size), e.crc});
      // The second pass gets the same look function, so the same places are judged again with
      // proven set.
      fate = decideFile(facts, look);
    }
    if (fate.kind == fateKind::keepBeside) {
      // A side-by-side name can be longer than dest, so it is checked again.
      if (const auto why = unreachablePath(fate.dest))
        return leftOutRow(e, leftOut::tooLong, fate.dest, *why);
    }
    const bool writes =
        fate.kind == fateKind::add || fate.kind == fateKind::keepBeside || fate.kind == fateKind::repair;
    // Recording the landing lets a later entry with the same destination see this one as present.
    if (writes) landing_[fate.dest] = fileSum{static_cast<std::int64_t>(e.size), e.crc};
    return counted(e, fate, entryClass::file, "", writes ? signedSize(e.size) : 0);
  }

  OrderedJson decideTranscriptEntry(const ZipEntry& e, const std::string& id) {
    const mappedKey mapped = plan_.mapKey(e.name);
    const std::string key = places_.keyFor(mapped.key);
    const auto path = mapper_.localPath(key);
    const forkInfo* fork = places_.forkOf(conversationOf(req_.app, e.name));
    const textChange* change = fork ? &fork->change : nullptr;
    if (path && !plan_.skip(e.name)) {
      if (const auto why = unreachablePath(*path)) return leftOutRow(e, leftOut::tooLong, *path, *why);
    }
    // A transcript with no local place is judged with an empty path.
    transcriptFacts f = factsAt(e, path.value_or(""));
    entryFate fate = decideTranscript(f);
    if (fate.kind == fateKind::measure && f.unfinished) {
      // The journal keeps the sum of what was written, after rewrite and recompression, so the sum
      // compared must be that of the rewritten bytes, not the pack's.
      auto sum = writtenSum(*pack_.zip, e, mapped.rw.get(), change, f.path);
      if (!sum) return leftOutRow(e, leftOut::damaged, "", sum.error().message());
      f.proven = earlier_.wroteAs(f.path, *sum);
      fate = decideTranscript(f);
    }
    if (fate.kind == fateKind::measure) {
      // Still undecided, the pack's copy is compared line by line with the local file, honouring
      // cancellation.
      auto lines = relateCopy(*pack_.zip, e, mapped.rw.get(), change, f.path, style_, req_.cancel);
      if (!lines) return leftOutRow(e, leftOut::damaged, "", lines.error().message());
      f.lines = *lines;
      fate = decideTranscript(f);
    }
    const bool writes = fate.kind == fateKind::add || fate.kind == fateKind::fork ||
                        fate.kind == fateKind::replace || fate.kind == fateKind::repair;
    std::int64_t bytes = 0;
    if (writes) {
      auto sum = writtenSum(*pack_.zip, e, mapped.rw.get(), change, f.path);
      // Only what is read shows damage: a file copied as it is was not.
      if (!sum) return leftOutRow(e, leftOut::damaged, "", sum.error().message());
      // The bytes counted are the rewritten size, which can differ from the entry's size in the
      // pack.
      bytes = sum->size;
    }
    return counted(e, fate, entryClass::transcript, id, bytes);
  }

  // The request, host and pack are held by reference; the preview must not outlive them.
  const importRequest& req_;
  const Host& host_;
  PathStyle style_;
  openedPack& pack_;
  importPlan plan_;
  mapper mapper_;
  ownWork earlier_;
  chosenEntries chosen_;
  conversationPlaces places_;
  // Destination path to the size and CRC this dry run would have written there.
  std::unordered_map<std::string, fileSum> landing_;
  fateTally tally_;
};

}  // namespace

Status PreviewImport(const importRequest& req, const Host& host, previewSink& out) {
  auto pack = openForImport(req, host);
  if (!pack) return unexpected(pack.error());
  // false: every folder is decided but none is created; a relocation failure, or a cancel, ends
  // the preview before any entry is judged.
  importPlan plan = planFor(host, req.app, req.paths, *pack, req.target, false, req.cancel);
  if (const auto& failed = plan.reloc.error()) return unexpected(*failed);
  preview(req, host, *pack, std::move(plan)).run(out);
  return {};
}

namespace {

// The findings gathered into the one value PreviewImport returns.
class gathered final : public previewSink {
 public:
  // Plan lines are held until planRest, which puts them first under "plan", copies the rest's keys
  // beside them and opens the "entries" array; run calls planEntry, then planRest, then entry,
  // then result, in that order.
  void planEntry(const OrderedJson& line) override { planEntries_.push_back(line); }
  void planRest(const OrderedJson& rest) override {
    out_["plan"] = OrderedJson::object();
    out_["plan"]["entries"] = std::move(planEntries_);
    for (const auto& [key, value] : rest.items()) out_["plan"][key] = value;
    out_["entries"] = OrderedJson::array();
  }
  void entry(const OrderedJson& fate) override { out_["entries"].push_back(fate); }
  void result(const OrderedJson& counts) override { out_["result"] = counts; }
  // Moves the gathered object out; the sink is spent afterwards.
  OrderedJson take() { return std::move(out_); }

 private:
  OrderedJson planEntries_ = OrderedJson::array();
  OrderedJson out_ = OrderedJson::object();
};

}  // namespace

Result<OrderedJson> PreviewImport(const importRequest& req, const Host& host) {
  gathered out;
  // Any error from opening, checking or planning is returned as is; nothing gathered so far is
  // kept.
  if (Status s = PreviewImport(req, host, out); !s) return unexpected(s.error());
  return out.take();
}

}  // namespace core
