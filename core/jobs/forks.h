// Conversations that went on on both computers. A pack brings a conversation back to a computer
// whose copy went on after the pack's computer took it, while the pack's computer went on too:
// neither copy holds every line of the other. The copy here then stays as it is, and the
// pack's copy is added as a conversation of its own, a fork: a new id (in its file names and
// in every line that names the conversation), its title marked with the computer it came
// from, its sub-agent transcripts and file-history under the new id, listed like any
// imported conversation.
//
// Whether a conversation forks is decided once, on its own transcript, before any entry is
// handled: its other files (file-history comes before the transcript in a pack) go wherever
// it goes. The import, its dry run and verify decide it alike (findForks).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/line_relation.h"
#include "core/base/local_file.h"
#include "core/claude/app_records_write.h"
#include "core/jobs/fate.h"
#include "core/jobs/plan.h"
#include "core/pack/codex_place.h"
#include "core/pack/zip_reader.h"
#include "core/stores/id_change.h"

namespace core {

struct forkInfo {
  std::string id;     // the fork's conversation id
  std::string title;  // its title: the pack copy's, marked with the pack's computer
  textChange change;  // the pack's copy made the fork's
  // The time of the pack's copy (nanoseconds), the same at every import of the pack: the time
  // of the fork's name, which a name given here since is newer than.
  std::int64_t copied = 0;
};

// The id of the fork of conversation id made from a pack entry of that CRC-32 and time
// (nanoseconds): a version 7 UUID at that time, its other bits from a digest of the three, so
// that the same pack imported again finds the fork it made before.
std::string forkId(std::string_view id, std::uint32_t crc, std::int64_t mtimeNanos);

// A fork's title: title (kUntitled when empty) with mark after it, which tells where it came from.
std::string forkTitle(std::string title, std::string_view mark);

// The change that makes a copy of conversation id the fork's; a Claude fork shows its title
// through a custom title line at its end, which Claude Code reads as the conversation's latest
// name.
textChange forkChange(std::string_view app, const std::string& id, const std::string& fork,
                      const std::string& title);

// The conversation a pack entry or store key belongs to: its transcripts, its sub-agents and
// other files of its session folder, its file-history; empty for any other entry.
std::string conversationOf(std::string_view app, std::string_view name);

// A path (or key) of a file of conversation id, as a file of its fork: the last mention of id
// replaced by fork, a final ".zst" dropped (a fork is written plain).
std::string forkPath(std::string_view path, std::string_view id, std::string_view fork);

// The text of the pack entry name, read from in, as an import writes it for a fork:
// decompressed, rewritten by rw (when given), changed. The first read or write error.
Status writeChanged(Writer& out, std::unique_ptr<Reader> in, std::string_view name, const lineRewriter* rw,
                    const textChange& change);

// How the copy at local relates to the pack's copy of entry as an import writes it: rewritten
// by rw (when given) and, for a fork, changed. The error of reading either; the canceled error.
Result<lineRelation> relateCopy(const ZipReader& pack, const ZipEntry& entry, const lineRewriter* rw,
                                const textChange* change, const std::string& local, PathStyle style,
                                const CancelToken* cancel);

// Whether the pack entry name, written at dest, changes its compression: a Codex rollout held
// here compressed while the pack's is plain, or the other way round.
bool recompressed(std::string_view name, std::string_view dest);

// The text of the pack entry name as an import writes it at dest when recompressed:
// decompressed, rewritten by rw (when given), compressed again when dest ends with ".zst".
// The first read or write error.
Status writeRecompressed(Writer& out, std::unique_ptr<Reader> in, std::string_view name,
                         const lineRewriter* rw, std::string_view dest);

// Where the conversations of a pack go here: a fork's id, or the place where this computer
// holds the conversation already (Claude: the same pack imported into a second target plans
// another project folder; Codex: a thread archived here, or its rollout compressed). The
// conversation is compared with the copy it has.
class conversationPlaces {
 public:
  conversationPlaces() = default;
  // The conversations of the store as scanned (keys of local).
  conversationPlaces(std::string_view app, const FileMap& local);

  // The local key of a transcript of the pack planned for mapped: Claude, under the project
  // folder that holds the conversation here already, when that is another; Codex, the key of
  // the rollout here when nothing lies at mapped; else mapped. A forked conversation's keys
  // are forkPath of mapped.
  std::string keyFor(std::string_view mapped) const;
  // A path of a file of the pack's conversation (any dest), for a fork under its id.
  std::string pathFor(std::string_view conversation, std::string_view path) const;
  // The fork of conversation, or null.
  const forkInfo* forkOf(std::string_view conversation) const;
  const std::map<std::string, forkInfo, std::less<>>& forks() const { return forks_; }

  void addFork(std::string conversation, forkInfo fork) { forks_[std::move(conversation)] = std::move(fork); }
  void dropFork(std::string_view conversation) {
    if (const auto it = forks_.find(conversation); it != forks_.end()) forks_.erase(it);
  }

 private:
  std::string app_;
  std::map<std::string, std::string, std::less<>> held_;  // conversation -> its local transcript's key
  std::set<std::string, std::less<>> rollouts_;           // Codex: the keys of the rollouts here
  std::map<std::string, forkInfo, std::less<>> forks_;
};

struct forkSearch {
  std::string app;
  const ZipReader* pack = nullptr;
  const std::vector<ZipEntry>* entries = nullptr;
  const importPlan* plan = nullptr;
  std::optional<ZipEntry> index;         // the pack's session index (Codex titles)
  std::string machine;                   // the pack's computer
  PathStyle style = PathStyle::posix();  // this computer's
  const CancelToken* cancel = nullptr;
  // The facts of a conversation's own transcript at the place key (lines and forkable unset),
  // as the caller sees it; nothing for an entry the caller leaves out.
  std::function<std::optional<transcriptFacts>(const ZipEntry&, const std::string& key)> facts;
};

// places with the forks of the pack's conversations: each conversation's own transcript is
// compared, line by line, with the copy here, and decided (decideTranscript); those that fork
// are added. An error of reading the pack or a local copy, or the canceled error.
Status findForks(const forkSearch& search, conversationPlaces& places);

// Local key -> the pack entry an import writes there: of two Claude transcripts that go to one
// local file, the larger (the first of equals).
using chosenEntries = std::unordered_map<std::string, const ZipEntry*>;
chosenEntries chooseEntries(const std::vector<ZipEntry>& entries, const importPlan& plan);

// A transcript's facts as the plan gives them, its local place (path) not looked at yet:
// removed, superseded, a fork's place; now in nanoseconds.
transcriptFacts plannedFacts(const importPlan& plan, const chosenEntries& chosen,
                             const conversationPlaces& places, const ZipEntry& e, const std::string& path,
                             std::int64_t now);

// Fills f's present, localSize and localMtime from the file at f.path (links not followed).
void statLocal(transcriptFacts& f);

// The desktop records of the forks: for each forked conversation whose record the pack
// carries, a copy under the fork's id ("cliSessionId", "sessionId" "local_" + id) and title.
std::vector<claudeMetaImport> forkRecords(const std::vector<claudeMetaImport>& metas,
                                          const conversationPlaces& places);

// The session index lines that name the forks, each updated at its copy's time.
std::string forkIndexLines(const conversationPlaces& places, const Host& host);

// The sidebar places of the forks: each where the thread it forks is.
void addForkPlaces(std::map<std::string, codexPlace>& codexPlaces, const conversationPlaces& places);

}  // namespace core
