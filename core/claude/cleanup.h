// Claude Code's own clean-up: when it starts, it deletes every transcript whose modification
// time is older than its "cleanupPeriodDays" setting. An imported transcript that kept the old
// computer's time would be deleted the first time the user opens Claude Code.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/paths.h"

namespace core {

// Claude Code's default when the setting is missing.
inline constexpr std::int64_t kClaudeCleanupDays = 30;

// The setting from settings.json in the Claude configuration folder: kClaudeCleanupDays when
// the file or the member is missing or unreadable. A value of 0 or below is returned as it is.
std::int64_t claudeCleanupDays(PathStyle style, const std::string& claudeDir);

// Whether an imported Claude file may keep its recorded time: only when Claude Code would
// keep a file of that age (younger than the period, and the period is positive).
bool keepsTime(std::int64_t fileNanos, std::int64_t nowNanos, std::int64_t cleanupDays);

}  // namespace core
