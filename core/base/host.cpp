/*
 * The real machine behind Host, answered from the process environment, the system clock and the C
 * library, plus the lookups of FakeHost, whose answers the caller fills in. realHost hands out one
 * function-local static RealHost, built on its first call.
 */
#include "core/base/host.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

// The C runtime's environment array, read by environment() as it stands at the call.
extern char** environ;

namespace core {

namespace {

std::int64_t systemNowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class RealHost final : public Host {
 public:
  PathStyle style() const override { return PathStyle::native(); }

  std::string env(std::string_view name) const override {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? v : "";
  }

  std::vector<std::string> environment() const override {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
  }

  std::string home() const override { return env("HOME"); }

  std::string hostName() const override {
    // gethostname gets one byte less than the buffer, so the last byte stays zero and a truncated
    // name is still terminated.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
  }

  std::int64_t nowNanos() const override { return systemNowNanos(); }

  int zoneOffsetSeconds(std::int64_t unixSeconds) const override {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    // tm_gmtoff includes any daylight saving in force at that instant: 7200 for UTC+2.
    return static_cast<int>(tm.tm_gmtoff);
  }

  std::string tempDir() const override {
    const std::string t = env("TMPDIR");
    return t.empty() ? "/tmp" : t;
  }

  // PATH is split on ':'. An empty entry, including one from a leading, trailing or doubled colon,
  // stands for the current folder "."; an unset PATH gives {"."}.
  std::vector<std::string> searchPath() const override {
    std::vector<std::string> dirs;
    const std::string p = env("PATH");
    std::size_t start = 0;
    while (start <= p.size()) {
      const std::size_t end = p.find(':', start);
      const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
      dirs.push_back(dir.empty() ? "." : dir);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return dirs;
  }
};

}  // namespace

const Host& realHost() {
  static const RealHost host;
  return host;
}

std::string FakeHost::env(std::string_view name) const {
  const auto it = vars.find(name);
  return it == vars.end() ? "" : it->second;
}

std::vector<std::string> FakeHost::environment() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

std::int64_t FakeHost::nowNanos() const {
  // A nonzero now stays fixed for every call; 0 falls through to the system clock.
  return now != 0 ? now : systemNowNanos();
}

}  // namespace core
