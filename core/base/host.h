// The seam between the core and the machine it runs on: path style, home folder,
// environment, host name, clock and local zone, temporary folder and program search path.
// Core operations take a Host and never pick one themselves: only the programs' main and the
// test support create one, so a test that forgets its fake cannot touch the real machine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"

namespace core {

class Host {
 public:
  virtual ~Host() = default;

  virtual PathStyle style() const = 0;
  // The value of an environment variable; empty when unset.
  virtual std::string env(std::string_view name) const = 0;
  // The whole environment as NAME=VALUE texts, for starting other programs.
  virtual std::vector<std::string> environment() const = 0;
  // The user's home folder; empty when it cannot be determined.
  virtual std::string home() const = 0;
  // This computer's host name; empty when it cannot be read.
  virtual std::string hostName() const = 0;
  // Current time, nanoseconds since the Unix epoch.
  virtual std::int64_t nowNanos() const = 0;
  // Offset of the local zone from UTC, in seconds, at the given Unix time.
  virtual int zoneOffsetSeconds(std::int64_t unixSeconds) const = 0;
  virtual std::string tempDir() const = 0;
  // The folders of the program search path, in order.
  virtual std::vector<std::string> searchPath() const = 0;
};

// The machine itself.
const Host& realHost();

// A host whose every answer is set by the caller; what is left unset answers like an
// empty machine. The clock runs on when `now` is 0. The path style is always chosen.
class FakeHost : public Host {
 public:
  explicit FakeHost(PathStyle style) : pathStyle(style) {}

  PathStyle pathStyle;
  std::map<std::string, std::string, std::less<>> vars;
  std::string homeDir;
  std::string host;
  std::int64_t now = 0;
  int zoneOffset = 0;
  std::string temp = "/tmp";
  std::vector<std::string> path;

  PathStyle style() const override { return pathStyle; }
  std::string env(std::string_view name) const override;
  std::vector<std::string> environment() const override;
  std::string home() const override { return homeDir; }
  std::string hostName() const override { return host; }
  std::int64_t nowNanos() const override;
  int zoneOffsetSeconds(std::int64_t) const override { return zoneOffset; }
  std::string tempDir() const override { return temp; }
  std::vector<std::string> searchPath() const override { return path; }
};

}  // namespace core
