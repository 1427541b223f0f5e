// Support for `ferrylog --self-test`: a stand-in job that runs until the window closes, so
// that the closing path (cancel, clean up, wait) can be tried on the real window.
#pragma once

#include "cmd/ferrylog/app.h"
#include "cmd/ferrylog/methods.h"

namespace ferrylog {

// SelfTestJob(path): takes the job guard ("busy" when taken), keeps path + ".tidewell-tmp"
// open as its temporary file, sends "started" and a "progress" event every 50 ms until the
// job is canceled, then removes the temporary file and answers "canceled".
void addSelfTestJob(Methods& methods, App& app);

}  // namespace ferrylog
