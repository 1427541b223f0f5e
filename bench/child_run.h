// What the benchmarks that time whole programs share: a throwaway folder, a timed child
// process with its peak memory, the median of the rounds, and the benchmark main.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/files.h"

namespace bench {

// A throwaway folder named after prefix, removed with its content at exit.
class Scratch {
 public:
  explicit Scratch(const std::string& prefix)
      : path(std::filesystem::temp_directory_path().string() + "/" + prefix + ".XXXXXX") {
    if (!mkdtemp(path.data())) throw std::runtime_error("mkdtemp failed");
  }
  ~Scratch() { (void)core::removeAll(path); }
  std::string path;
};

struct ChildRun {
  double seconds = 0;
  double peakMB = 0;
  double cpuSeconds = 0;  // user and system time
  double load = 0;        // the one-minute load average when the run began
  bool ok = false;
  int exitCode = -1;  // -1 when it did not exit by itself
};

// The machine's one-minute load average; 0 when it cannot be read.
inline double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// Where a child runs: in dir with HOME set to home and the store variables cleared (when
// home is set), its standard output into out (when set).
struct ChildPlace {
  std::string dir;
  std::string home;
  std::string out;
};

// Runs argv under /usr/bin/time for its peak resident set and CPU time (a child forked from this process
// would count this one's pages); report is where time writes it.
inline ChildRun runChild(const std::vector<std::string>& argv, const ChildPlace& place,
                         const std::string& report) {
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M %U %S", "-o", report};
  timed.insert(timed.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& a : timed) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const double load = loadAverage();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!place.home.empty()) {
      for (const char* v : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_CONFIG_HOME", "APPDATA", "LOCALAPPDATA"})
        unsetenv(v);
      setenv("HOME", place.home.c_str(), 1);
    }
    if (!place.dir.empty() && chdir(place.dir.c_str()) != 0) _exit(127);
    if (!place.out.empty()) {
      const int fd = open(place.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(127);
      close(fd);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  ChildRun run;
  run.load = load;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The figures are the report's last line: time writes a line before them when the command
  // exits with a status other than 0.
  std::ifstream peak(report);
  std::string line, last;
  while (std::getline(peak, line)) last = line;
  std::istringstream figures(last);
  double kb = 0, user = 0, system = 0;
  figures >> kb >> user >> system;
  run.peakMB = kb / 1024;
  run.cpuSeconds = user + system;
  if (WIFEXITED(status) && kb > 0) run.exitCode = WEXITSTATUS(status);
  run.ok = run.exitCode == 0;
  return run;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The medians of the two sides of an alternating benchmark.
struct SideMedians {
  double seconds = 0, cpuSeconds = 0, peakMB = 0;                 // ours
  double otherSeconds = 0, otherCpuSeconds = 0, otherPeakMB = 0;  // the program compared against
  double loadMin = 0, loadMax = 0;  // the load averages at the counted runs' starts
};

// Runs ours (run(true)) and the other program (run(false)) in turn: one warm-up run of each,
// so that both meet a warm page cache, then one of each for every iteration of state, ours
// timing the iteration. A failed run is reported on state with its side's message.
inline SideMedians alternate(benchmark::State& state, const std::function<ChildRun(bool mine)>& run,
                             const char* oursFailed, const char* otherFailed) {
  std::vector<double> times[2], cpus[2], peaks[2], loads;
  const auto once = [&](bool mine, bool counted) {
    const ChildRun r = run(mine);
    if (!r.ok) state.SkipWithError(mine ? oursFailed : otherFailed);
    if (counted) {
      times[mine].push_back(r.seconds);
      cpus[mine].push_back(r.cpuSeconds);
      peaks[mine].push_back(r.peakMB);
      loads.push_back(r.load);
    }
    return r.seconds;
  };
  once(true, false);
  once(false, false);
  for (auto _ : state) {
    state.SetIterationTime(once(true, true));
    once(false, true);
  }
  SideMedians m;
  m.seconds = median(times[1]);
  m.cpuSeconds = median(cpus[1]);
  m.peakMB = median(peaks[1]);
  m.otherSeconds = median(times[0]);
  m.otherCpuSeconds = median(cpus[0]);
  m.otherPeakMB = median(peaks[0]);
  if (!loads.empty()) {
    m.loadMin = *std::min_element(loads.begin(), loads.end());
    m.loadMax = *std::max_element(loads.begin(), loads.end());
  }
  return m;
}

// Runs the registered benchmarks with the harness's own options.
inline int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
