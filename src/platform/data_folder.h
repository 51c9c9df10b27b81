// Where the program keeps its files: config.json, and the logs/ and state/ folders beside it.
//
// The folder is the executable's own when the user can write there and nobody else can (a
// program unpacked or built in the user's folders: the portable case): the folder, and
// config.json in it when there is one, belong to the user and no other user may write to them.
// Otherwise, for a program installed by the system or put in a folder that others share, it is
// the user's configuration folder for the program: $XDG_CONFIG_HOME/velkora (~/.config/velkora
// by default) on Linux, %LOCALAPPDATA%\velkora on Windows. A config.json that another user
// could have written never names the service the user signs in to. The window and the
// scheduled headless runs apply the same rule, so they always share one config.json.
#pragma once

#include <filesystem>
#include <optional>

namespace velkora::platform {

/// What the choice of the data folder depends on, gathered from the running system.
struct DataFolderFacts
{
    std::filesystem::path executable_dir;
    bool executable_dir_writable = false;
    /// The user's folder for the configuration of programs, or empty when none is known.
    std::filesystem::path user_config_home;
    /// The executable's folder belongs to the current user and no other user may write to it
    /// (Linux: no group or other write bit; Windows: no write access for Everyone, Users or
    /// Authenticated Users).
    bool executable_dir_private = false;
    /// config.json in the executable's folder is missing, or is a file of the current user that
    /// no other user may write to (a link counts as somebody else's).
    bool executable_config_private = false;
};

/// The rule itself, without any look at the system: the executable's folder when it is
/// writable, private (the folder and its config.json) and not one of the system's program
/// folders (/usr and below, /bin, /sbin: the superuser can write there, but nothing of a
/// user's belongs there); otherwise
/// user_config_home/velkora; the executable's folder again when no user folder is known, so
/// that writes there fail with a message instead of going astray.
[[nodiscard]] std::filesystem::path choose_data_folder(const DataFolderFacts& facts);

/// The user's configuration folder for this program (user_config_home/velkora), whatever
/// the executable's folder; nothing when the system names no such folder for the user.
[[nodiscard]] std::optional<std::filesystem::path> user_config_folder();

/// The facts of the running program and user. Never throws; an unknown executable folder is
/// empty and counts as not writable.
[[nodiscard]] DataFolderFacts current_data_folder_facts();

/// The folder of config.json and of the program's other files, by the rule above, for the
/// running program and user. Looked up afresh on each call.
[[nodiscard]] std::filesystem::path data_folder();

/// Creates `folder` and any missing parents. The folder itself, when this creates it, is
/// private to the user (0700 on Linux; on Windows an access list that names the user alone);
/// an existing folder is left as it is. Throws Error.
void create_private_folder(const std::filesystem::path& folder);

} // namespace velkora::platform
