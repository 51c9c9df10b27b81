#include "common/error.h"
#include "platform/data_folder.h"
#include "platform/executable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkora::platform {
namespace {

// $XDG_CONFIG_HOME when it is an absolute path (the base-directory rules ignore a relative
// one), else ~/.config.
std::filesystem::path user_config_home()
{
    if (const char* config_home = std::getenv("XDG_CONFIG_HOME");
        config_home && *config_home == '/') {
        return config_home;
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".config";
    }
    return {};
}

// Whether the entry at `path` belongs to the current user and no other user may write to it;
// `missing_is_private` answers for an entry that is not there. A link is not looked through.
bool is_private_entry(const std::filesystem::path& path, bool missing_is_private)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT && missing_is_private;
    }
    return !S_ISLNK(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

} // namespace

DataFolderFacts current_data_folder_facts()
{
    DataFolderFacts facts;
    try {
        facts.executable_dir = executable_dir();
        facts.executable_dir_writable =
            ::faccessat(AT_FDCWD, facts.executable_dir.c_str(), W_OK, AT_EACCESS) == 0;
        facts.executable_dir_private = is_private_entry(facts.executable_dir, false);
        facts.executable_config_private =
            is_private_entry(facts.executable_dir / "config.json", true);
    } catch (const Error&) {
        facts.executable_dir.clear();
    }
    facts.user_config_home = user_config_home();
    return facts;
}

void create_private_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
        return;
    }
    if (folder.has_parent_path()) {
        std::filesystem::create_directories(folder.parent_path(), error);
    }
    // mkdir applies the umask; the chmod makes the mode exact.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno != EEXIST) {
            throw Error("cannot create the folder " + folder.string() + ": " +
                        std::strerror(errno));
        }
        return;
    }
    ::chmod(folder.c_str(), 0700);
}

} // namespace velkora::platform
