/*
 * Decides where the program keeps its data. It uses the executable's own folder when that folder
 * is writable, private, holds a private configuration and is not a system program folder;
 * otherwise it uses a velkora folder under the user's configuration home. data_folder applies this
 * rule to the current process's facts, and user_config_folder gives only the home-based choice.
 */
#include "platform/data_folder.h"

#include <array>
#include <string>
#include <string_view>

namespace velkora::platform {
namespace {

// Folders of the system's programs: the package manager owns them, whoever can write there.
bool is_system_program_folder(const std::filesystem::path& folder)
{
    const std::string text = folder.lexically_normal().generic_string();
    constexpr std::array<std::string_view, 3> system_roots = {"/usr", "/bin", "/sbin"};
    for (const std::string_view root : system_roots) {
        // Only whole path components match: "/usr/lib" counts but "/usrlocal" does not. The index
        // is in range because equality is tested first, so a prefix match here means text is
        // longer than root.
        if (text == root || (text.starts_with(root) && text[root.size()] == '/')) {
            return true;
        }
    }
    return false;
}

} // namespace

std::filesystem::path choose_data_folder(const DataFolderFacts& facts)
{
    const bool portable = facts.executable_dir_writable && facts.executable_dir_private &&
                          facts.executable_config_private && !facts.executable_dir.empty() &&
                          !is_system_program_folder(facts.executable_dir);
    // With no configuration home known, no user folder can be built, so the executable's folder is
    // used even when it is not private.
    if (portable || facts.user_config_home.empty()) {
        return facts.executable_dir;
    }
    return facts.user_config_home / "velkora";
}

std::optional<std::filesystem::path> user_config_folder()
{
    const auto home = current_data_folder_facts().user_config_home;
    if (home.empty()) {
        return std::nullopt;
    }
    return home / "velkora";
}

std::filesystem::path data_folder()
{
    return choose_data_folder(current_data_folder_facts());
}

} // namespace velkora::platform
