/*
 * Turns a bad command line into a usage Failure worded by the program rather than by CLI11, and
 * holds the small readers the commands share: whether JSON output was asked for, a relative path
 * made absolute against the current folder, and the --ids pieces made into a list. Each check
 * returns nothing when the arguments are fine, so a caller can test one after another and report
 * the first failure.
 */
#include "cmd/ferrylog-cli/arguments.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/base/text.h"
#include "core/base/words.h"

namespace cli {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  // Items are joined with the Chinese enumeration comma, so {"list", "export"} gives
  // "list、export"; an empty vector gives "".
  for (const std::string& item : items) out += (out.empty() ? "" : "、") + item;
  return out;
}

}  // namespace

bool wantsJson(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--json") != args.end();
}

std::optional<Failure> commandNameFailure(const std::vector<std::string>& args,
                                          const std::vector<std::string>& commands) {
  if (args.empty()) return usageFailure(core::sayf("缺少命令（可用：{}）", joined(commands)));
  const std::string& first = args.front();
  // A leading option such as "--help" or "--json" is left for the parser to accept or refuse.
  if (core::text::hasPrefix(first, "-")) return std::nullopt;
  if (std::find(commands.begin(), commands.end(), first) != commands.end()) return std::nullopt;
  return usageFailure(core::sayf("没有“{}”这个命令（可用：{}）", first, joined(commands)));
}

Failure parseFailure(const CLI::ParseError& error) {
  const std::string what = error.what();
  // The library names the option first: "--app: 1 required TEXT missing".
  const std::size_t colon = what.find(':');
  // Only a mismatch whose text starts with the option's name, as in "--app: 1 required TEXT
  // missing", becomes the "missing value" message naming "--app"; any other parse error is quoted
  // whole.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) && core::text::hasPrefix(what, "-") &&
      colon != std::string::npos) {
    return usageFailure(core::sayf("{} 后面少了值", what.substr(0, colon)));
  }
  return usageFailure(core::sayf("这行命令读不懂（{}）", what));
}

std::optional<Failure> leftoverFailure(const CLI::App& app) {
  // remaining(true) also gathers what the subcommands left unplaced, not only the top-level app's
  // leftovers.
  const std::vector<std::string> left = app.remaining(true);
  if (left.empty()) return std::nullopt;
  return usageFailure(core::sayf("不认识的参数：{}", joined(left)));
}

std::optional<Failure> appFailure(const std::string& command, const std::string& app, bool required) {
  if (app == "claude" || app == "codex") return std::nullopt;
  // An empty value passes only when the command does not require --app.
  if (app.empty() && !required) return std::nullopt;
  if (app.empty()) return usageFailure(core::sayf("{} 要用 --app 指明是 claude 还是 codex", command));
  return usageFailure(core::sayf("--app 只能是 claude 或 codex，没有“{}”", app));
}

std::string absolutePath(const std::string& path) {
  if (core::text::hasPrefix(path, "/")) return path;
  std::string rest = path;
  while (core::text::hasPrefix(rest, "./")) rest.erase(0, 2);
  if (rest == ".") rest.clear();
  // getcwd with a null buffer allocates the path, hence the free; if it fails, "." stands in as
  // the folder.
  char* cwd = getcwd(nullptr, 0);
  std::string folder = cwd ? cwd : ".";
  free(cwd);
  if (rest.empty()) return folder;
  // At the root this gives "/notes" rather than "//notes".
  return folder == "/" ? "/" + rest : folder + "/" + rest;
}

std::vector<std::string> idList(const std::vector<std::string>& pieces) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const std::string& piece : pieces) {
    std::string id(core::text::trimSpace(piece));
    // The set keeps the first occurrence, so " a, b ,a" gives ["a", "b"].
    if (!id.empty() && seen.insert(id).second) ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace cli
