// config.json in the program's data folder (platform/data_folder.h): the stored token, the
// appearance mode and the service location. No operation here throws; failures are written
// as diagnostic lines.
#pragma once

#include "api_service/api_service.h"
#include "common/json_values.h"

#include <filesystem>
#include <string>

namespace velkora::config {

/// The configuration file in use: config.json in the data folder.
[[nodiscard]] std::filesystem::path config_path();

/// The folder of the program's own files: the one config.json lies in. The terminals' state
/// files (state/) and the log file (logs/) live there too.
[[nodiscard]] std::filesystem::path data_folder();

/// Points every later operation at another file (tests); an empty path restores the default.
void use_config_path(std::filesystem::path path);

/// The stored token, unprotected, or empty text.
[[nodiscard]] std::string read_token();

/// The stored appearance mode as written ("Light" when missing or unreadable).
[[nodiscard]] std::string load_theme_preference();

/// Stores the token in protected form. Failures: "Error saving token: {e}".
void save_token_to_config(const std::string& token);

/// Stores the appearance mode under `theme`.
void save_theme_preference(const std::string& mode);

/// Stores one key. Failures: "Error updating config: {e}".
void update_config_file(const std::string& key, const Json& value);

/// How many terminals Sync All syncs at once: `sync_parallelism` (a whole number, or text
/// holding one) clamped to 1..16, or 4 when it is missing or holds no whole number.
[[nodiscard]] int read_sync_parallelism();

/// `defaults` with `service_url` and `ca_file` taken from the file where it has them.
/// A relative `ca_file` is taken relative to the file's folder.
[[nodiscard]] ServiceLocation read_service_location(ServiceLocation defaults);

} // namespace velkora::config
