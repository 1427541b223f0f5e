/*
 * Formats byte counts, draws a one-line progress readout on standard error, and prints a job's
 * result either as JSON or through a caller-supplied summary. The progress callback is a lambda
 * that captures this, so the ProgressBar must outlive every use of the callback. The lambda sets
 * drawn_, and finish() ends the line only when something was drawn.
 */
#include "cmd/ferrylog-cli/terminal.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "core/base/json.h"

namespace cli {

std::string humanSize(std::int64_t n) {
  const double d = static_cast<double>(n);
  // Each tier keeps its number of decimals, so 3072 bytes prints as "3 KB" and 1572864 prints as
  // "1.5 MB".
  if (n >= (std::int64_t{1} << 30)) return fmt::format("{:.2f} GB", d / (1 << 30));
  if (n >= (1 << 20)) return fmt::format("{:.1f} MB", d / (1 << 20));
  if (n >= (1 << 10)) return fmt::format("{:.0f} KB", d / (1 << 10));
  return fmt::format("{} B", n);
}

ProgressBar::ProgressBar(bool enabled, const core::Host& host)
    : host_(host), enabled_(enabled && isatty(STDERR_FILENO)), start_(host.nowNanos()) {}

core::Progress ProgressBar::callback() {
  if (!enabled_) return nullptr;
  return [this](std::int64_t done, std::int64_t total) {
    const double seconds = static_cast<double>(host_.nowNanos() - start_) / 1e9;
    const auto rate = static_cast<std::int64_t>(seconds > 0 ? static_cast<double>(done) / seconds : 0);
    // A done above total is capped at 100%, and a total of 0 shows 0% instead of dividing by zero.
    // A call at the very first instant has no elapsed time, so its rate is 0.
    const int percent = total > 0 ? static_cast<int>(std::min<std::int64_t>(100, done * 100 / total)) : 0;
    // The \r returns to the start of the same line, and \033[K clears what a longer earlier
    // readout left behind.
    std::fprintf(stderr, "\r%3d%%  %s / %s  (%s/s)\033[K", percent, humanSize(done).c_str(),
                 humanSize(total).c_str(), humanSize(rate).c_str());
    std::fflush(stderr);
    drawn_ = true;
  };
}

void ProgressBar::finish() {
  if (drawn_) std::fputc('\n', stderr);
  drawn_ = false;
}

void printJobResult(const core::JobResult& result, bool json, void (*summary)(const core::JobResult&)) {
  if (json) {
    std::puts(core::writeJson(core::toJson(result)).c_str());
  } else {
    summary(result);
  }
}

}  // namespace cli
