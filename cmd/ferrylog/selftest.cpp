/*
 * Registers a method that holds the app's single job slot and reports progress until it is
 * canceled, to exercise the window's closing path.
 */
#include "cmd/ferrylog/selftest.h"

#include <chrono>
#include <string>
#include <thread>

#include "core/base/files.h"

namespace ferrylog {

void addSelfTestJob(Methods& methods, App& app) {
  methods.add("SelfTestJob", [&app](std::string path) -> std::string {
    JobGuard guard = app.takeJob();
    if (!guard) return "busy";
    const std::string temp = path + std::string(core::kTempSuffix);
    if (core::Status s = core::writeAtomic(temp, "partial"); !s) return s.error().message();
    if (app.ctx) app.ctx->emit("started", core::Json::array({"export"}));
    std::int64_t done = 0;
    // Cancellation is checked about every 50 ms, between progress events.
    while (!guard.cancel()->canceled()) {
      app.progress(++done, 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    (void)core::removeAll(temp);
    return "canceled";
  });
}

}  // namespace ferrylog
