// config.json in the run's data folder (RunContext::config_file): the stored token, the
// appearance mode and the service location. No operation here throws; failures are written
// as diagnostic lines.
#pragma once

#include "api_service/api_service.h"
#include "common/json_values.h"
#include "run_context/run_context.h"

#include <filesystem>
#include <string>

namespace velkora::config {

/// The stored token, unprotected, or empty text.
[[nodiscard]] std::string read_token(const RunContext& context);

/// The stored appearance mode as written ("Light" when missing or unreadable).
[[nodiscard]] std::string load_theme_preference(const RunContext& context);

/// Stores the token in protected form. Failures: "Error saving token: {e}".
void save_token_to_config(const RunContext& context, const std::string& token);

/// Stores the appearance mode under `theme`.
void save_theme_preference(const RunContext& context, const std::string& mode);

/// Whether `key` holds true; false when it is missing, holds anything else or the file cannot
/// be read.
[[nodiscard]] bool read_flag(const RunContext& context, const std::string& key);

/// Stores one key. Failures: "Error updating config: {e}".
void update_config_file(const RunContext& context, const std::string& key, const Json& value);

/// How many terminals Sync All syncs at once: `sync_parallelism` (a whole number, or text
/// holding one) clamped to 1..16, or 4 when it is missing or holds no whole number.
[[nodiscard]] int read_sync_parallelism(const RunContext& context);

/// The key of the "Find moved terminals" setting.
inline constexpr const char* find_moved_terminals_key = "find_moved_terminals";

/// Whether scheduled runs may look for a terminal that moved: `find_moved_terminals` is the
/// JSON value true. Off when missing or anything else.
[[nodiscard]] bool read_find_moved_terminals(const RunContext& context);

/// Stores the "Find moved terminals" setting.
void save_find_moved_terminals(const RunContext& context, bool on);

/// The context's service location with `service_url` and `ca_file` taken from the file where
/// it has them. A relative `ca_file` is taken relative to the file's folder.
[[nodiscard]] ServiceLocation read_service_location(const RunContext& context);

} // namespace velkora::config
