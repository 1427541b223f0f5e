/*
 * Reads user-dirs.dirs from the configuration folder line by line and keeps each XDG_ assignment
 * whose quoted value is $HOME, a path below $HOME, or an absolute path, mapped from its variable
 * name to the folder. configHome picks the folder; parseEntry undoes the backslash escapes and
 * expands $HOME; any other line, comments included, is dropped.
 */
#include "core/base/xdg_dirs.h"

#include <string_view>

#include "core/base/files.h"
#include "core/base/text.h"

namespace core {

namespace {

// NAME="$HOME/..." or NAME="/absolute", with the shell escapes xdg-user-dirs writes
// (\" \\ \$ \`) undone. Nothing when the line is not such an assignment.
bool parseEntry(std::string_view line, std::string_view home, std::string& name, std::string& folder) {
  line = text::trimSpace(line);
  const std::size_t eq = line.find('=');
  // Comment lines start with "#", not "XDG_", so they are rejected here.
  if (!text::hasPrefix(line, "XDG_") || eq == std::string_view::npos) return false;
  name = std::string(text::trimSpace(line.substr(0, eq)));
  line = text::trimSpace(line.substr(eq + 1));
  if (line.size() < 2 || line.front() != '"') return false;
  std::string value;
  bool closed = false;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    // A backslash takes the next character literally; a backslash that is the last character is
    // kept as itself.
    if (c == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      value += c;
    }
  }
  if (!closed) return false;
  if (value == "$HOME") {
    folder = std::string(home);
  } else if (text::hasPrefix(value, "$HOME/")) {
    // substr(5) keeps the slash: home "/home/u" and "$HOME/Desktop" give "/home/u/Desktop".
    folder = std::string(home) + value.substr(5);
  } else if (text::hasPrefix(value, "/")) {
    folder = value;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string configHome(const Host& host, const std::string& home) {
  std::string config = host.env("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored and home/.config is used instead.
  if (text::hasPrefix(config, "/")) return config;
  return home.empty() ? "" : home + "/.config";
}

std::map<std::string, std::string> xdgUserDirs(const Host& host, const std::string& home) {
  std::map<std::string, std::string> dirs;
  const std::string config = configHome(host, home);
  if (config.empty()) return dirs;
  const Result<std::string> data = readFile(config + "/user-dirs.dirs");
  if (!data) return dirs;
  std::string_view rest = *data;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line with no newline is still read; a trailing newline leaves rest empty and ends the
    // loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string name, folder;
    // The last assignment wins, as when the file is sourced.
    if (parseEntry(line, home, name, folder)) dirs[name] = folder;
  }
  return dirs;
}

}  // namespace core
