#include "cmd/ferrylog/desktop.h"

#include <string_view>

#include "core/files.h"
#include "core/text.h"

namespace ferrylog {

namespace {

// The value of XDG_DESKTOP_DIR: "$HOME/..." or an absolute path inside double quotes, with
// the shell escapes that xdg-user-dirs writes (\" \\ \$ \`) undone. Empty when not usable.
std::string desktopEntry(std::string_view line, std::string_view home) {
  line = core::text::trimSpace(line);
  constexpr std::string_view kKey = "XDG_DESKTOP_DIR";
  if (!core::text::hasPrefix(line, kKey)) return "";
  line = core::text::trimSpace(line.substr(kKey.size()));
  if (!core::text::hasPrefix(line, "=")) return "";
  line = core::text::trimSpace(line.substr(1));
  if (line.size() < 2 || line.front() != '"') return "";
  std::string value;
  bool closed = false;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      value += c;
    }
  }
  if (!closed) return "";
  if (value == "$HOME") return std::string(home);
  if (core::text::hasPrefix(value, "$HOME/")) return std::string(home) + value.substr(5);
  return core::text::hasPrefix(value, "/") ? value : "";
}

std::string xdgDesktop(const core::Host& host, const std::string& home) {
  std::string config = host.env("XDG_CONFIG_HOME");
  if (!core::text::hasPrefix(config, "/")) config = home + "/.config";
  const core::Result<std::string> text = core::readFile(config + "/user-dirs.dirs");
  if (!text) return "";
  std::string found;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // The last assignment wins, as when the file is sourced.
    if (std::string entry = desktopEntry(line, home); !entry.empty()) found = std::move(entry);
  }
  return found;
}

}  // namespace

std::string desktop(const core::Host& host) {
  const std::string home = host.home();
  if (home.empty()) return "";
  if (std::string xdg = xdgDesktop(host, home); core::dirExists(xdg)) return xdg;
  if (std::string plain = host.style().join(home, "Desktop"); core::dirExists(plain)) return plain;
  return home;
}

}  // namespace ferrylog
