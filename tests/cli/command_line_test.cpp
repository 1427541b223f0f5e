// ferrylog-cli as a user meets it: its own words for a line it cannot run, one JSON error
// document with --json, where the pack goes, ids it does not know, and the stop signals.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/claude/projects.h"
#include "fixtures/claude_store.h"
#include "fixtures/codex_store.h"
#include "fixtures/hand_zip.h"
#include "support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// status stays -1 when the child could not be started or waited for; a normal exit gives its exit
// code.
struct Outcome {
  int status = -1;  // 128 + signal number when killed
  std::string out, err;
};

// ferrylog-cli started in folder cwd with only HOME, TMPDIR, PATH and LANG in its environment;
// its standard output and error go to files beside the test's other files.
class Cli {
 public:
  // Standard input is /dev/null, so the program never waits on a terminal. Both output files are
  // opened with O_TRUNC, so each Cli in the same TempDir overwrites the last run's output, and
  // runs must go one after another.
  Cli(const TempDir& t, const std::vector<std::string>& args, const std::string& cwd = "",
      const std::string& lang = "C.UTF-8")
      : out_(t / ".cli-out"), err_(t / ".cli-err") {
    std::vector<std::string> argv = {FERRYLOG_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    // HOME and TMPDIR point into the temporary folder, so the stores the program reads and any
    // copies it makes stay there. Both folders are created before the spawn.
    const std::vector<std::string> env = {"HOME=" + t / "home", "TMPDIR=" + t / "tmp", "PATH=/usr/bin:/bin",
                                          "LANG=" + lang};
    std::filesystem::create_directories(t / "home");
    std::filesystem::create_directories(t / "tmp");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Without cwd the child keeps the test's own working folder;
    // posix_spawn_file_actions_addchdir_np is a glibc extension.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> cargv, cenv;
    // posix_spawn takes arrays of non-const char*. The strings in argv and env outlive the call,
    // and each array ends with a null pointer.
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    // When spawning fails pid_ is -1, so finish reports status -1 and the destructor does not
    // wait.
    if (posix_spawn(&pid_, FERRYLOG_CLI, &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // A Cli dropped without finish is still waited for, so no child outlives its object.
  ~Cli() {
    if (pid_ > 0) finish();
  }

  void signal(int sig) const { ::kill(pid_, sig); }

  // Waits for the child, then reads both files, which are complete once it has exited. A second
  // call finds pid_ at -1 and returns status -1 with the files read again.
  Outcome finish() {
    Outcome o;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
      // A killed child maps to 128 plus the signal, e.g. SIGTERM (15) gives 143, the value the
      // stop-signal tests expect.
      o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_ = -1;
    o.out = testing_support::readFile(out_);
    o.err = testing_support::readFile(err_);
    return o;
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
};

Outcome run(const TempDir& t, const std::vector<std::string>& args, const std::string& cwd = "") {
  return Cli(t, args, cwd).finish();
}

// Same as run, but with LANG=en_US.UTF-8 and the test's own working folder. The default C.UTF-8
// gives the Chinese messages the other tests match.
Outcome runInEnglish(const TempDir& t, const std::vector<std::string>& args) {
  return Cli(t, args, "", "en_US.UTF-8").finish();
}



// The names in a folder, hidden ones included; none when it is missing.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::is_directory(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// True when dir holds a name ending in .tidewell-tmp, the mark of a pack still being written. A
// folder that does not exist gives false.
bool hasTempFile(const std::string& dir) {
  for (const std::string& name : names(dir)) {
    if (core::text::hasSuffix(name, ".tidewell-tmp")) return true;
  }
  return false;
}

// The one JSON error document a failed command prints with --json.
void expectErrorDocument(const Outcome& o, const std::string& code, const std::string& message) {
  // The output must be a JSON object with exactly the members code and error, and standard error
  // must carry the same error text, prefixed and newline-ended. Only a part of error is matched,
  // so message may be a fragment.
  const auto doc = core::parseJson(o.out);
  ASSERT_TRUE(doc && doc->is_object()) << o.out;
  EXPECT_EQ(doc->size(), 2u) << o.out;
  EXPECT_EQ((*doc)["code"], code) << o.out;
  const std::string* error = core::jsonString(*doc, "error");
  ASSERT_NE(error, nullptr) << o.out;
  EXPECT_NE(error->find(message), std::string::npos) << *error;
  EXPECT_EQ(o.err, "ferrylog-cli: " + *error + "\n");
}

// A Claude store with one conversation whose working folder holds a file of size bytes that
// does not compress, so that writing the pack takes a while.
struct ClaudeSetup {
  // Members are initialised in declaration order, so t exists before store and work are built from
  // it.
  TempDir t;
  std::string store = t / "home/.claude";
  std::string work = t / "work/app";
  std::string a = fixtures::uuid(1), b = fixtures::uuid(2);

  // With noise 0 an empty noise.bin is still written, so the working folder always has that file.
  explicit ClaudeSetup(std::size_t noise = 0) {
    fixtures::ClaudeStore s(store);
    s.transcript("-work-app", a, {fixtures::claudeLine(work, a, "first")});
    s.transcript("-work-app", b, {fixtures::claudeLine(work, b, "second")});
    std::string bytes(noise, '\0');
    // A shift-and-xor generator with a fixed seed. The bytes are the same on every run and,
    // looking random, they do not compress.
    std::uint64_t x = 88172645463325252ULL;
    for (char& c : bytes) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // Each byte takes the low eight bits of the current state.
      c = static_cast<char>(x);
    }
    writeFile(work + "/noise.bin", bytes);
  }
};

TEST(CommandLineTest, ALineThatCannotRunIsRefusedInTheProgramsOwnWords) {
  TempDir t;
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "缺少命令（可用：stats、list、export、inspect、import、imports、undo、verify、move）"},
      {{"frobnicate"},
       "没有“frobnicate”这个命令（可用：stats、list、export、inspect、import、imports、undo、verify、move）"},
      {{"list"}, "list 要用 --app 指明是 claude 还是 codex"},
      {{"export", "--ids", "x"}, "export 要用 --app 指明是 claude 还是 codex"},
      {{"list", "--app", "chatgpt"}, "--app 只能是 claude 或 codex，没有“chatgpt”"},
      {{"stats", "--app", ""}, ""},  // an empty value is no value: both apps, as without --app
      {{"list", "--app"}, "--app 后面少了值"},
      {{"stats", "--bogus", "x"}, "不认识的参数：--bogus、x"},
      {{"export", "--app", "claude", "extra"}, "不认识的参数：extra"},
      {{"export", "--app", "claude", "--ids", " , "}, "--ids 里没有任何 id"},
      {{"inspect"}, "要查看哪个压缩包？ferrylog-cli inspect PACK"},
      {{"import", "p.zip"}, "import 要用 --app 指明是 claude 还是 codex"},
      {{"import", "--app", "claude"}, "要导入哪个压缩包？ferrylog-cli import --app APP PACK"},
      {{"imports"}, "imports 要用 --app 指明是 claude 还是 codex"},
      {{"undo", "x"}, "undo 要用 --app 指明是 claude 还是 codex"},
      {{"verify", "p.zip"}, "verify 要用 --app 指明是 claude 还是 codex"},
      {{"verify", "--app", "claude"}, "要核对哪个压缩包？ferrylog-cli verify --app APP PACK"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const Outcome plain = run(t, c.args);
    // An empty expected message marks a line that must succeed with status 0, such as stats with
    // an empty --app.
    if (c.message.empty()) {
      EXPECT_EQ(plain.status, 0) << line << plain.err;
      continue;
    }
    // Usage errors exit 2 and write only to standard error, the message prefixed with the
    // program's name.
    EXPECT_EQ(plain.status, 2) << line;
    EXPECT_EQ(plain.err, "ferrylog-cli: " + c.message + "\n") << line;
    EXPECT_EQ(plain.out, "") << line;
    // Right after the command: at the end it would be the value an option still lacks, as
    // getopt takes it.
    std::vector<std::string> withJson = c.args;
    // begin() + 1 puts --json right after the command; with no arguments it is the only one.
    withJson.insert(withJson.begin() + (withJson.empty() ? 0 : 1), "--json");
    const Outcome json = run(t, withJson);
    EXPECT_EQ(json.status, 2) << line;
    // With --json the same message must arrive in a document whose code is usage.
    expectErrorDocument(json, "usage", c.message);
  }
}

// A failing command names the destination in full, whatever -o said, and with --json prints
// the error document and nothing else.
TEST(CommandLineTest, AFailureNamesTheDestinationAndGivesOneErrorDocument) {
  TempDir t;
  std::filesystem::create_directories(t / "here");
  // The run starts in here, so the relative -o out gains .zip and is resolved against that folder.
  // With no Codex store under HOME the export fails with status 1.
  const Outcome o = run(t, {"export", "--app", "codex", "-o", "out", "--json"}, t / "here");
  EXPECT_EQ(o.status, 1);
  expectErrorDocument(o, "failed",
                      "没能导出到 " + t / "here/out.zip" + "：没有找到聊天记录（" + t / "home/.codex" + "）");
  // The failed export leaves nothing in the folder it was aimed at.
  EXPECT_TRUE(names(t / "here").empty());
}

TEST(ExportCommandTest, WhereThePackGoes) {
  ClaudeSetup s;
  const std::string t = s.t.path();
  std::filesystem::create_directories(t + "/packs");
  const struct {
    std::string output;
    int status;
    std::string where;  // the pack's folder, or the message
  } cases[] = {
      {"packs", 0, t + "/packs"},  // a folder gets the default name inside it, as cp does
      {t + "/packs/", 0, t + "/packs"},
      {"named", 0, t + "/named.zip"},
      {"./named.ZIP", 0, t + "/named.ZIP"},
      {"missing/", 1, "没有这个文件夹：" + t + "/missing/"},
      {"nowhere/x.zip", 1, "要放压缩包的文件夹不存在：" + t + "/nowhere"},
  };
  for (const auto& c : cases) {
    // packs is emptied before each case, so a folder case finds exactly one pack in it.
    std::filesystem::remove_all(t + "/packs");
    std::filesystem::create_directories(t + "/packs");
    // The run starts in t, so named resolves to t/named.zip, while ./named.ZIP keeps its case and
    // gets no second suffix.
    const Outcome o = run(s.t, {"export", "--app", "claude", "-o", c.output, "--json"}, t);
    ASSERT_EQ(o.status, c.status) << c.output << o.err;
    if (c.status != 0) {
      expectErrorDocument(o, "failed", c.where);
      // Neither failing case creates the folder it names.
      EXPECT_FALSE(std::filesystem::exists(t + "/missing"));
      EXPECT_FALSE(std::filesystem::exists(t + "/nowhere"));
      continue;
    }
    const auto result = core::parseJson(o.out);
    ASSERT_TRUE(result) << o.out;
    const std::string path = (*result)["path"];
    EXPECT_TRUE(core::fileExists(path)) << path;
    // A folder output keeps that folder as the pack's parent and gives the pack a default name
    // with a fixed prefix.
    if (core::text::hasSuffix(c.where, "/packs")) {
      EXPECT_EQ(path.substr(0, path.rfind('/')), c.where);
      EXPECT_TRUE(core::text::hasPrefix(path.substr(path.rfind('/') + 1), "Claude-聊天记录-")) << path;
      EXPECT_EQ(names(c.where).size(), 1u);
    } else {
      EXPECT_EQ(path, c.where);
    }
  }
}

TEST(ExportCommandTest, UnknownIdsAreRefusedBeforeAnythingIsWritten) {
  ClaudeSetup s;
  const std::string dest = s.t / "pack.zip";
  // The unknown ids are listed in the order given, trimmed and joined by a comma and space. The
  // check comes before anything is written, so dest never appears.
  Outcome o = run(s.t, {"export", "--app", "claude", "--ids", s.a + ",nope-1, nope-2", "-o", dest});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "ferrylog-cli: 这些 id 不是 claude 的对话：nope-1, nope-2（ferrylog-cli list --app claude "
            "列出可选的 id）\n");
  EXPECT_FALSE(core::fileExists(dest));
  o = run(s.t, {"export", "--app", "claude", "--ids", "nope-1", "-o", dest, "--json"});
  expectErrorDocument(o, "unknown-ids", "nope-1");

  // Blanks after the commas are no part of an id.
  o = run(s.t, {"export", "--app", "claude", "--ids", s.a + ", " + s.b + " ,", "-o", dest, "--json"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ((*core::parseJson(o.out))["sessions"], 2);

  // Codex, here without a readable sidebar: the threads of the session files are the ones known.
  fixtures::CodexStore codex(s.t / "home/.codex");
  const std::string thread = fixtures::threadId(1);
  codex.addRollout(thread, fixtures::sessionMetaLine(thread, "/srv/app") + "\n");
  o = run(s.t, {"export", "--app", "codex", "--ids", fixtures::threadId(2), "-o", s.t / "codex.zip"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("不是 codex 的对话：" + fixtures::threadId(2)), std::string::npos) << o.err;
  EXPECT_FALSE(core::fileExists(s.t / "codex.zip"));
}

// The listing says why it is empty when the Codex sidebar cannot be read; the statistics carry
// the reason as a member.
TEST(CommandLineTest, AnUnreadableSidebarIsExplained) {
  TempDir t;
  fixtures::CodexStore codex(t / "home/.codex");
  const std::string thread = fixtures::threadId(1);
  codex.addRollout(thread, fixtures::sessionMetaLine(thread, "/srv/app") + "\n");
  // Without the database the listing is an empty JSON array with status 0, plus a warning on
  // standard error naming state_5.sqlite.
  Outcome o = run(t, {"list", "--app", "codex", "--json"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "[]\n");
  EXPECT_NE(o.err.find("读不了 Codex 侧边栏的状态（"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("state_5.sqlite"), std::string::npos) << o.err;
  // stats still counts the one session from its rollout file and gives the reason as the note
  // member.
  o = run(t, {"stats", "--app", "codex", "--json"});
  EXPECT_EQ(o.status, 0);
  const auto stats = core::parseJson(o.out);
  ASSERT_TRUE(stats) << o.out;
  const std::string* note = core::jsonString((*stats)["codex"], "note");
  ASSERT_NE(note, nullptr) << o.out;
  EXPECT_NE(note->find("state_5.sqlite"), std::string::npos);
  EXPECT_EQ((*stats)["codex"]["sessions"], 1);
}

// Each stop signal ends an export the same way: the half-written pack is removed, an earlier
// pack at the destination stays, and the status is 128 + the signal's number.
TEST(StopSignalsTest, AnExportStopsCleanly) {
  // 64 << 20 is 67,108,864 bytes of noise, so writing the pack lasts long enough to be stopped
  // partway through.
  ClaudeSetup s(64 << 20);
  const std::string dest = s.t / "out/pack.zip";
  // An earlier file at dest shows whether an interrupted export leaves it untouched.
  writeFile(dest, "earlier pack");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    Cli cli(s.t, {"export", "--app", "claude", "-o", dest, "--json"});
    // Polls up to 3000 times at 10 ms, about 30 s, for the temporary pack to appear before any
    // signal is sent.
    for (int i = 0; i < 3000 && !hasTempFile(s.t / "out"); ++i) usleep(10000);
    ASSERT_TRUE(hasTempFile(s.t / "out")) << "the export never started writing";
    cli.signal(sig);
    const Outcome o = cli.finish();
    EXPECT_EQ(o.status, 128 + sig) << strsignal(sig);
    EXPECT_FALSE(hasTempFile(s.t / "out")) << strsignal(sig);
    EXPECT_EQ(testing_support::readFile(dest), "earlier pack");
    expectErrorDocument(o, "interrupted", "已停止");
  }
}

// stats and list stopped while they read the private copy of the Codex database remove it.
// The thread list is long enough that the read is still under way when the signal comes.
TEST(StopSignalsTest, StatsAndListRemoveTheDatabaseCopy) {
  TempDir t;
  fixtures::CodexStore codex(t / "home/.codex");
  // The old schema plus 200000 thread rows over 50 cwd values makes the database large enough that
  // its private copy is still being read when the signal comes.
  codex.createDatabase(fixtures::CodexStore::Schema::old);
  codex.exec(
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 200000) "
      "insert into threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, "
      "sandbox_policy, approval_mode, thread_source, preview) "
      "select printf('01a277e9-0000-7000-8000-%012d', i), '', 0, 0, 'cli', 'x', '/srv/app' || (i % 50), "
      "'', '', 'user', 'prompt ' || i from n");
  // Each command meets each of the four signals, eight runs in all, against the same tmp folder,
  // which must be empty again after each one.
  for (const std::string command : {"stats", "list"}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      Cli cli(t, {command, "--app", "codex", "--json"});
      // Any entry in tmp counts as the database copy; polling lasts up to 30000 times at 1 ms.
      for (int i = 0; i < 30000 && names(t / "tmp").empty(); ++i) usleep(1000);
      ASSERT_FALSE(names(t / "tmp").empty()) << "no copy of the database was made";
      cli.signal(sig);
      const Outcome o = cli.finish();
      EXPECT_EQ(o.status, 128 + sig) << command << " " << strsignal(sig);
      EXPECT_TRUE(names(t / "tmp").empty()) << command << " " << strsignal(sig);
      expectErrorDocument(o, "interrupted", "已停止");
    }
  }
}

// A pack exported with the command line from one home, imported into another.
struct ImportSetup {
  // Members are initialised in order: from builds the source home with 100 noise bytes, to is the
  // receiving TempDir, and pack lies inside it. The constructor exports once; a failed export is
  // reported, but the test goes on.
  ClaudeSetup from{100};
  TempDir to;
  std::string pack = to / "pack.zip";
  ImportSetup() {
    const Outcome o = run(from.t, {"export", "--app", "claude", "-o", pack, "--json"});
    EXPECT_EQ(o.status, 0) << o.err;
  }
};

TEST(ImportCommandTest, DryRunWritesNothingThenTheImportDoesWhatItSaid) {
  ImportSetup s;
  const std::string target = s.to / "target";
  // inspect needs no --app; it names the pack's app and lists each conversation's id, title and
  // folder.
  const Outcome summary = run(s.to, {"inspect", s.pack, "--json"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  const auto summed = core::parseJson(summary.out);
  ASSERT_TRUE(summed) << summary.out;
  EXPECT_EQ((*summed)["app"], "claude");
  EXPECT_EQ((*summed)["conversations"],
            core::parseJson(R"([{"id":")" + s.from.a + R"(","title":"first","folder":")" + s.from.work + R"("},)" +
                            R"({"id":")" + s.from.b + R"(","title":"second","folder":")" + s.from.work + R"("}])"));
  const Outcome listed = run(s.to, {"inspect", s.pack});
  // The plain listing prints each title and its folder with two spaces between them.
  EXPECT_NE(listed.out.find("  first  " + s.from.work + "\n"), std::string::npos) << listed.out;
  // A folder or any other file given as the pack is named for what it is.
  const Outcome folder = run(s.to, {"inspect", s.to.path(), "--json"});
  EXPECT_EQ(folder.status, 1);
  expectErrorDocument(folder, "failed", s.to.path() + " 是文件夹，不是 ZIP 压缩包");
  // FERRYLOG_SOURCE_DIR is joined with the literal, naming a text file that is not a ZIP.
  const Outcome notZip = run(s.to, {"import", "--app", "claude", FERRYLOG_SOURCE_DIR "/README.md", "--json"});
  EXPECT_EQ(notZip.status, 1);
  expectErrorDocument(notZip, "failed", "不是 ZIP 压缩包，或者已经损坏");

  // The dry run counts what it would add, but creates neither the target nor anything under the
  // receiving home, which Cli itself creates empty.
  const Outcome dry =
      run(s.to, {"import", "--app", "claude", s.pack, "--target", target, "--dry-run", "--json"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  const auto preview = core::parseJson(dry.out);
  ASSERT_TRUE(preview) << dry.out;
  EXPECT_EQ((*preview)["result"]["added"], 3);  // two transcripts and the workspace file
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(names(s.to / "home").empty());
  // Read by a person, each line says in words what would happen to the entry.
  const Outcome told = run(s.to, {"import", "--app", "claude", s.pack, "--target", target, "--dry-run"});
  ASSERT_EQ(told.status, 0) << told.err;
  EXPECT_NE(told.out.find("新增  claude/projects/"), std::string::npos) << told.out;
  // The plain preview uses the localised word, not the English add.
  EXPECT_EQ(told.out.find("add "), std::string::npos) << told.out;

  // The real import reports the same count and the target. It writes the workspace file under
  // target/app and a .ferrylog-map.json in the target.
  const Outcome done = run(s.to, {"import", "--app", "claude", s.pack, "--target", target, "--json"});
  ASSERT_EQ(done.status, 0) << done.err;
  const auto result = core::parseJson(done.out);
  ASSERT_TRUE(result) << done.out;
  EXPECT_EQ((*result)["added"], 3);
  EXPECT_EQ((*result)["target"], target);
  EXPECT_TRUE(std::filesystem::exists(target + "/app/noise.bin"));
  EXPECT_TRUE(std::filesystem::exists(target + "/.ferrylog-map.json"));
  // Into a second folder: files added, nothing replaced, so no word of replaced files.
  const Outcome again = run(s.to, {"import", "--app", "claude", s.pack, "--target", s.to / "second"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("被替换的文件备份在"), std::string::npos) << again.out;
}

// verify exits 1 while something differs, 0 once the import put everything in place (found
// without --target from the import's own record), and 2 or 4 when it cannot check, so that a
// failure is never taken for a difference.
TEST(VerifyCommandTest, ExitStatusSaysWhetherEverythingIsThere) {
  ImportSetup s;
  const std::string target = s.to / "target";
  // Before any import the target is absent, so verify reports it incomplete with status 1 and does
  // not create the folder.
  const Outcome before = run(s.to, {"verify", "--app", "claude", s.pack, "--target", target, "--json"});
  EXPECT_EQ(before.status, 1) << before.err;
  const auto missing = core::parseJson(before.out);
  ASSERT_TRUE(missing) << before.out;
  EXPECT_EQ((*missing)["complete"], false);
  EXPECT_EQ((*missing)["counts"]["missing"], 2);
  EXPECT_FALSE(std::filesystem::exists(target));
  // With no import of the pack recorded, the folder checked is a guess, and it says so.
  const Outcome guessed = run(s.to, {"verify", "--app", "claude", s.pack});
  EXPECT_EQ(guessed.status, 1) << guessed.err;
  EXPECT_NE(guessed.out.find("没有这个压缩包的导入记录"), std::string::npos) << guessed.out;

  ASSERT_EQ(run(s.to, {"import", "--app", "claude", s.pack, "--target", target}).status, 0);
  // After the import, verify finds the target from the import record without --target and reports
  // both conversations complete.
  const Outcome after = run(s.to, {"verify", "--app", "claude", s.pack});
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  EXPECT_NE(after.out.find(target), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("没有这个压缩包的导入记录"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("2 个对话：2 个完整"), std::string::npos) << after.out;

  // Removing one workspace file turns the status back to 1. The line names the pack entry and the
  // path it should have in the target.
  std::filesystem::remove(target + "/app/noise.bin");
  const Outcome changed = run(s.to, {"verify", "--app", "claude", s.pack});
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.out.find("缺失     workspace/_" + s.from.work + "/noise.bin -> " + target + "/app/noise.bin"),
            std::string::npos)
      << changed.out;

  // A pack that cannot be opened exits 2 and a pack for the other app exits 4, so neither is
  // mistaken for a difference (1).
  const Outcome none = run(s.to, {"verify", "--app", "claude", s.to / "none.zip", "--json"});
  EXPECT_EQ(none.status, 2);
  expectErrorDocument(none, "failed", "无法打开压缩包：");
  const Outcome wrong = run(s.to, {"verify", "--app", "codex", s.pack, "--json"});
  EXPECT_EQ(wrong.status, 4);
  expectErrorDocument(wrong, "wrong-app", "这个压缩包里没有 ChatGPT Codex 的聊天记录");
}

// With LANG=en_US.UTF-8 every command, its failures and its notes speak English; the data
// (titles, paths) is ASCII here, so any Chinese character is a message left untranslated.
TEST(CommandLineTest, InEnglishEveryCommandSpeaksEnglish) {
  ImportSetup s;
  const std::string target = s.to / "target", moved = s.to / "home/moved";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;  // a part of standard output or error
  } steps[] = {
      {{}, 2, "missing command"},
      {{"list", "--app", "chatgpt"}, 2, "chatgpt"},
      {{"verify", "--app", "claude", s.pack, "--target", target}, 1, ""},
      {{"verify", "--app", "codex", s.pack}, 4, "--app claude"},
      {{"export", "--app", "claude", "--ids", "nope"}, 1, "nope"},
      {{"stats"}, 0, ""},
      {{"inspect", s.pack}, 0, "first"},
      {{"import", "--app", "claude", s.pack, "--target", target, "--dry-run"}, 0, ""},
      {{"import", "--app", "claude", s.pack, "--target", target}, 0, target},
      {{"list", "--app", "claude"}, 0, "first"},
      {{"list", "--app", "claude", "--search", "no such"}, 0, ""},
      {{"imports", "--app", "claude"}, 0, s.pack},
      {{"verify", "--app", "claude", s.pack}, 0, ""},
      {{"move", target + "/app", moved, "--dry-run"}, 0, ""},
      {{"move", target + "/app", moved}, 0, ""},
      {{"export", "--app", "claude", "-o", s.to / "out.zip"}, 0, s.to / "out.zip"},
      {{"undo", "--app", "claude", "--dry-run"}, 0, ""},
      {{"undo", "--app", "claude"}, 0, ""},
      {{"undo", "--app", "claude"}, 0, ""},
      {{"undo", "--app", "codex"}, 1, ""},
  };
  for (const auto& step : steps) {
    std::string line;
    for (const std::string& a : step.args) line += a + " ";
    const Outcome o = runInEnglish(s.to, step.args);
    EXPECT_EQ(o.status, step.status) << line << "\n" << o.out << o.err;
    EXPECT_FALSE(testing_support::hasChinese(o.out + o.err)) << line << "\n" << o.out << o.err;
    // An empty says always matches, so only the status and the language are checked.
    EXPECT_NE((o.out + o.err).find(step.says), std::string::npos) << line << "\n" << o.out << o.err;
  }
}

TEST(ImportCommandTest, UndoTakesTheImportBackAndImportsSaysSo) {
  ImportSetup s;
  const std::string target = s.to / "target";
  ASSERT_EQ(run(s.to, {"import", "--app", "claude", s.pack, "--target", target}).status, 0);
  // Output that is not JSON becomes an empty Json, which the size check below then rejects.
  const auto imports = [&] {
    const Outcome o = run(s.to, {"imports", "--app", "claude", "--json"});
    EXPECT_EQ(o.status, 0) << o.err;
    return core::parseJson(o.out).value_or(core::Json());
  };
  const core::Json listed = imports();
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["state"], "done");
  EXPECT_EQ(listed[0]["target"], target);

  const Outcome dry = run(s.to, {"undo", "--app", "claude", "--dry-run", "--json"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // The dry run lists what it would remove but leaves the files in place.
  EXPECT_EQ((*core::parseJson(dry.out))["removed"].size(), 4u) << dry.out;  // 3 files and the map
  EXPECT_TRUE(std::filesystem::exists(target + "/app/noise.bin"));

  // The import is undone by the id taken from the listing.
  const Outcome undone = run(s.to, {"undo", "--app", "claude", listed[0]["id"].get<std::string>()});
  ASSERT_EQ(undone.status, 0) << undone.err;
  EXPECT_NE(undone.out.find("已撤销这次导入"), std::string::npos) << undone.out;
  EXPECT_FALSE(std::filesystem::exists(target));
  // The record stays after undo, with its state changed to undone, so a further undo finds nothing
  // and exits 1.
  EXPECT_EQ(imports()[0]["state"], "undone");
  const Outcome none = run(s.to, {"undo", "--app", "claude", "--json"});
  EXPECT_EQ(none.status, 1);
  expectErrorDocument(none, "failed", "没有可以撤销的导入");
}

TEST(CodexImportTest, CommandLineWrongAppAndRunningCodexHaveTheirOwnStatus) {
  ImportSetup s;
  const Outcome wrong = run(s.to, {"import", "--app", "codex", s.pack, "--target", s.to / "t", "--json"});
  EXPECT_EQ(wrong.status, 4);
  // A pack for the other app exits 4, and the message points to the right --app.
  expectErrorDocument(wrong, "wrong-app", "这个压缩包里没有 ChatGPT Codex 的聊天记录；它是 Claude 的聊天记录，请用 --app claude");
  EXPECT_EQ(wrong.err.find("wrong app"), std::string::npos) << wrong.err;

  // A process named codex working on this home's store.
  std::filesystem::create_directories(s.to / "bin");
  // A copy of sleep named codex, started with HOME set to the receiving home, plays a running
  // codex for 30 seconds.
  std::filesystem::copy_file("/bin/sleep", s.to / "bin/codex");
  const std::string codex = s.to / "bin/codex";
  const std::string home = "HOME=" + s.to / "home";
  char* argv[] = {const_cast<char*>(codex.c_str()), const_cast<char*>("30"), nullptr};
  char* envp[] = {const_cast<char*>(home.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, codex.c_str(), nullptr, nullptr, argv, envp), 0);
  const std::string id = fixtures::threadId(1);
  writeFile(s.to / "codex.zip",
            fixtures::handZip({{"ferrylog.json", R"({"version":2,"app":"codex"})"},
                               {"codex/sessions/2025/05/07/rollout-2025-05-07T17-24-21-" + id + ".jsonl",
                                fixtures::sessionMetaLine(id, "/w/app") + "\n"}}));
  // The import and the undo both run while that process lives. It is killed and reaped before the
  // checks.
  const Outcome running =
      run(s.to, {"import", "--app", "codex", s.to / "codex.zip", "--target", s.to / "t", "--json"});
  const Outcome undo = run(s.to, {"undo", "--app", "codex", "--json"});
  ::kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // Both runs exit 3 with code codex-running, and the import creates no target.
  EXPECT_EQ(running.status, 3) << running.err;
  expectErrorDocument(running, "codex-running", "codex is running");
  EXPECT_FALSE(std::filesystem::exists(s.to / "t"));
  EXPECT_EQ(undo.status, 3) << undo.err;
  expectErrorDocument(undo, "codex-running", "codex is running");
}

}  // namespace

TEST(MoveCommandTest, AFolderMovesWithItsConversationsAndUndoTakesItBack) {
  TempDir t;
  const std::string home = t / "home", app = home + "/code/app", to = home + "/work/app";
  const std::string a = fixtures::uuid(1);
  fixtures::ClaudeStore store(home + "/.claude");
  writeFile(app + "/main.py", "x\n");
  std::filesystem::create_directories(home + "/work");
  // canonical resolves symbolic links in the temporary path. The destination does not exist yet,
  // so its project name is built from the canonical home plus the rest of the path.
  const std::string oldFolder = core::claudeProjectName(std::filesystem::canonical(app).string());
  const std::string newFolder = core::claudeProjectName(std::filesystem::canonical(home).string() + "/work/app");
  store.transcript(oldFolder, a, {fixtures::claudeLine(app, a)});

  // The dry run reports the count and leaves the folder where it is.
  const Outcome dry = run(t, {"move", app, to, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("试运行，什么都没有写：会移动 1 个对话"), std::string::npos) << dry.out;
  EXPECT_TRUE(std::filesystem::exists(app));

  // The move carries the files to the new place and the transcript to the new project folder, and
  // records itself with kind move.
  const Outcome moved = run(t, {"move", app, to});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_NE(moved.out.find("已移动 1 个对话"), std::string::npos) << moved.out;
  EXPECT_EQ(testing_support::readFile(to + "/main.py"), "x\n");
  EXPECT_TRUE(std::filesystem::exists(store.projects() + "/" + newFolder + "/" + a + ".jsonl"));
  const auto listed = core::parseJson(run(t, {"imports", "--app", "claude", "--json"}).out);
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ((*listed)[0]["kind"], "move");

  // Undo puts the files and the transcript back and removes the destination.
  const Outcome undone = run(t, {"undo", "--app", "claude"});
  ASSERT_EQ(undone.status, 0) << undone.err;
  EXPECT_NE(undone.out.find("已撤销这次移动"), std::string::npos) << undone.out;
  EXPECT_EQ(testing_support::readFile(app + "/main.py"), "x\n");
  EXPECT_TRUE(std::filesystem::exists(store.projects() + "/" + oldFolder + "/" + a + ".jsonl"));
  EXPECT_FALSE(std::filesystem::exists(to));
}

// --app codex moves the folder with its Codex thread alone: the Claude conversation of the
// folder stays where it is, and undo of the Codex home takes the move back.
TEST(MoveCommandTest, CodexAloneMovesWithAppCodex) {
  TempDir t;
  const std::string home = t / "home", app = home + "/code/app", to = home + "/work/app";
  writeFile(app + "/main.py", "x\n");
  std::filesystem::create_directories(home + "/work");
  fixtures::CodexStore codex(home + "/.codex");
  const std::string id = fixtures::threadId(1);
  const std::string rollout = codex.addRollout(id, fixtures::sessionMetaLine(id, app) + "\n");
  fixtures::ClaudeStore claude(home + "/.claude");
  const std::string claudeFile = claude.transcript(core::claudeProjectName(app), fixtures::uuid(1),
                                                   {fixtures::claudeLine(app, fixtures::uuid(1))});

  // With --app codex only the Codex thread follows the folder, and the undo hint names the codex
  // home.
  const Outcome moved = run(t, {"move", "--app", "codex", app, to});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_NE(moved.out.find("已移动 1 个对话；撤销：ferrylog-cli undo --app codex "), std::string::npos) << moved.out;
  // The rollout's session line now names the new folder, and the Claude transcript of the same
  // folder stays put.
  EXPECT_EQ(testing_support::readFile(rollout), fixtures::sessionMetaLine(id, to) + "\n");
  EXPECT_TRUE(std::filesystem::exists(claudeFile));
  const auto listed = core::parseJson(run(t, {"imports", "--app", "codex", "--json"}).out);
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ((*listed)[0]["kind"], "move");

  // Undo restores the rollout's session line and the folder's files.
  const Outcome undone = run(t, {"undo", "--app", "codex"});
  ASSERT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(testing_support::readFile(rollout), fixtures::sessionMetaLine(id, app) + "\n");
  EXPECT_EQ(testing_support::readFile(app + "/main.py"), "x\n");
}
