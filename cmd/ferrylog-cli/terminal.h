// Terminal output of the command line: sizes as the page shows them and a progress bar on
// standard error.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/host.h"
#include "core/base/progress.h"
#include "core/jobs/job_result.h"

namespace cli {

// Bytes in multiples of 1024: "1023 B", "1 KB", "1.0 MB", "1.00 GB".
std::string humanSize(std::int64_t n);

// A finished job's result on standard output: its record as one JSON object with json, else the
// lines summary prints.
void printJobResult(const core::JobResult& result, bool json, void (*summary)(const core::JobResult&));

// A progress callback drawing "done / total (rate)" on standard error when it is a terminal
// and enabled is true; otherwise a callback that does nothing. finish() ends the line. The
// rate is measured on the host's clock.
class ProgressBar {
 public:
  ProgressBar(bool enabled, const core::Host& host);
  core::Progress callback();
  void finish();

 private:
  const core::Host& host_;
  bool enabled_;
  bool drawn_ = false;
  std::int64_t start_;
};

}  // namespace cli
