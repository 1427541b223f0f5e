// ferrylog-cli list: the conversations of one app, newest first, grouped as the window shows
// them (by mode, then by project), or as JSON.
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmd/ferrylog-cli/arguments.h"
#include "cmd/ferrylog-cli/commands.h"
#include "cmd/ferrylog-cli/failure.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/words.h"
#include "core/jobs/catalogue.h"

namespace cli {

namespace {

// An empty search keeps every conversation; the app is required (see runList).
struct ListOptions {
  std::string app;
  std::string search;
  bool json = false;
};

std::string modeHeading(const std::string& mode) {
  // Only these three mode names get the "mode" suffix; any other mode is shown as it is.
  if (mode == "Code" || mode == "Codex" || mode == "Work") return core::sayf("{} 模式", mode);
  return mode;
}

std::string day(std::int64_t ms, const core::Host& host) {
  // A zero time is printed as ten blanks, the width of "YYYY-MM-DD", so the titles after it stay
  // aligned.
  if (ms == 0) return "          ";
  // Milliseconds times 1,000,000 give the nanoseconds localTime takes.
  const core::LocalTime t = core::localTime(host, ms * 1000000);
  return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

// Title, group and folder joined with blanks contain the search text, ignoring case.
bool matches(const core::Conversation& c, const std::string& search) {
  // Both sides are lower-cased and the search is trimmed: " Foo " matches the title "my foo app",
  // and a blank search matches everything.
  const std::string needle = core::text::lowerCase(core::text::trimSpace(search));
  if (needle.empty()) return true;
  // Because the fields are joined with blanks, a search may also match across two of them, such as
  // the end of a title and the start of a group.
  return core::text::lowerCase(c.Title + " " + c.Group + " " + c.Folder).find(needle) != std::string::npos;
}

// Keeps the list's order: each mode and each group appears where its newest conversation is.
void printGrouped(const std::vector<const core::Conversation*>& list, const core::Host& host) {
  // modes and each mode's group list record first appearance; since the list is newest first, that
  // is where each mode's and group's newest conversation stands.
  std::vector<std::string> modes;
  std::map<std::string, std::vector<std::string>> groups;
  std::map<std::pair<std::string, std::string>, std::vector<const core::Conversation*>> members;
  for (const core::Conversation* c : list) {
    auto& inMode = groups[c->Mode];
    // The first conversation of a mode finds its group list empty and adds the mode.
    if (inMode.empty()) modes.push_back(c->Mode);
    auto& rows = members[{c->Mode, c->Group}];
    // The first conversation of a mode and group pair finds its row list empty and adds the group
    // to its mode.
    if (rows.empty()) inMode.push_back(c->Group);
    rows.push_back(c);
  }
  for (const std::string& mode : modes) {
    std::size_t count = 0;
    for (const std::string& g : groups[mode]) count += members[{mode, g}].size();
    fmt::print("{}  {}\n", modeHeading(mode), core::sayf("({} 个对话 · {} 个项目)", count, groups[mode].size()));
    for (const std::string& g : groups[mode]) {
      const auto& rows = members[{mode, g}];
      // The no-project group gets a fixed label and explanation instead of a folder; any other
      // group shows its newest conversation's folder.
      const bool none = g == core::kNoProject;
      fmt::print("  {}  [{}]  {}\n", none ? core::say("无项目对话") : g, rows.size(),
                 none ? core::say("没有选文件夹时开的对话") : rows.front()->Folder);
      for (const core::Conversation* c : rows)
        fmt::print("    {}  {}  {}\n", day(c->Updated, host), c->Title, c->ID);
    }
  }
}

int runList(const ListOptions& o, const Context& context) {
  if (auto failure = appFailure("list", o.app, true)) return report(*failure, o.json);
  std::string note;
  auto list = core::ListConversations(o.app, core::DefaultPaths(context.host), context.host,
                                      &context.stop.token(), &note);
  // Checked before the list's own result: a list cut short by a stop signal is reported as
  // interrupted, even if the call returned one.
  if (context.stop.caught() != 0) return report(interrupted(context.stop), o.json);
  if (!list) return report(failureOf(list.error(), context.stop), o.json);
  // The list stays one JSON array for scripts; why it is empty goes beside it.
  if (!note.empty()) warn(note);
  // These pointers point into *list, which lives until this function returns.
  std::vector<const core::Conversation*> visible;
  for (const core::Conversation& c : *list) {
    if (matches(c, o.search)) visible.push_back(&c);
  }
  if (o.json) {
    core::Json out = core::Json::array();
    for (const core::Conversation* c : visible) out.push_back(core::toJson(*c));
    std::puts(core::writeJson(out).c_str());
  } else if (visible.empty()) {
    // The empty message says whether nothing exists or only nothing matched the search.
    std::puts(std::string(o.search.empty() ? core::say("没有对话") : core::say("没有找到匹配的对话")).c_str());
  } else {
    printGrouped(visible, context.host);
  }
  return kOk;
}

}  // namespace

Command addListCommand(CLI::App& app, const Context& context) {
  auto opts = std::make_shared<ListOptions>();
  CLI::App* cmd = app.add_subcommand("list", "List the conversations of one app, newest first");
  cmd->add_option("--app", opts->app, "claude or codex");
  cmd->add_option("--search", opts->search, "Only conversations whose title, project or folder contain TEXT");
  cmd->add_flag("--json", opts->json, "Print the list as one JSON array");
  return Command{cmd, [opts, &context] { return runList(*opts, context); }};
}

}  // namespace cli
