// Protection of the stored bearer token for the current user on this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkora::platform {

/// Protects `token` for the current user; the result is ASCII text fit for a JSON string.
/// Throws Error when the protection service fails.
[[nodiscard]] std::string protect_token(std::string_view token);

/// Undoes protect_token. Empty when `stored` is not a protected value this user can open
/// (the caller then takes it as a token written in plain text).
[[nodiscard]] std::optional<std::string> unprotect_token(std::string_view stored);

} // namespace velkora::platform
