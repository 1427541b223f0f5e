/*
 * Reads Claude Code's retention period from its settings and decides whether an imported file's
 * time would survive the clean-up; claudeCleanupDays supplies the days that keepsTime takes.
 */
#include "core/claude/cleanup.h"

#include <cmath>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/limits.h"
#include "core/base/time.h"

namespace core {

std::int64_t claudeCleanupDays(PathStyle style, const std::string& claudeDir) {
  const auto bytes = readFile(style.join(claudeDir, "settings.json"), kStoreDocumentLimit);
  if (!bytes) return kClaudeCleanupDays;
  const auto settings = parseJson(*bytes);
  if (!settings || !settings->is_object()) return kClaudeCleanupDays;
  const auto days = jsonNumber(*settings, "cleanupPeriodDays");
  if (!days || !std::isfinite(*days)) return kClaudeCleanupDays;
  // Far beyond any clock: keeps every time.
  if (*days > 1e6) return 1000000;
  // Fractions round down: 7.9 days gives 7.
  return static_cast<std::int64_t>(std::floor(*days));
}

bool keepsTime(std::int64_t fileNanos, std::int64_t nowNanos, std::int64_t cleanupDays) {
  if (cleanupDays <= 0) return false;
  // With 30 days the period is 2,592,000 seconds in nanoseconds; a file 31 days old is not kept,
  // one 29 days old is.
  const std::int64_t period = cleanupDays * 86400 * kNanosPerSecond;
  return nowNanos - fileNanos < period;
}

}  // namespace core
