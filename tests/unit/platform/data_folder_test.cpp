/*
 * Checks how the program picks its data folder, and how it creates and reads private files.
 * choose_data_folder is a pure rule, tested on hand-made DataFolderFacts. user_config_folder is
 * tested against environment variables set per case, and current_data_folder_facts against the
 * running test executable. To see the real choice for folders with given modes, the probe program
 * is copied into each folder and run as a child process with HOME set, and the folder it prints is
 * compared. EnvironmentScope puts back every variable it touched when it goes out of scope, so
 * cases do not leak into each other.
 */
#include "common/error.h"
#include "platform/data_folder.h"
#include "platform/executable.h"
#include "platform/private_files.h"
#include "platform/process_runner.h"
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velkora::platform {
namespace {

namespace fs = std::filesystem;

// The program's folder wins only when it is writable, the user's alone, has a config.json (if any)
// that is the user's alone, and lies outside /usr, /bin and /sbin. The path is judged after
// resolving .. but returned as given. Otherwise the user's config folder plus velkora is chosen.
// When no user folder is known, the program's folder is kept even if it is unwritable or shared.
TEST(DataFolderRule, ChoosesTheProgramsFolderOnlyWhenItIsTheUsersAloneAndNoSystemFolder)
{
    struct Case
    {
        const char* what;
        DataFolderFacts facts;
        fs::path expected;
    };
    // The first three facts: the executable's folder, whether it is writable, and the user's
    // config folder.
    const fs::path home = "/home/ann/.config";
    // The last two facts: the folder is the user's alone; its config.json (if any) is too.
    const Case cases[] = {
        {"unpacked in the user's folders",
         {"/home/ann/velkora", true, home, true, true},
         "/home/ann/velkora"},
        {"installed, not writable", {"/opt/velkora", false, home, true, true}, home / "velkora"},
        {"installed under /usr, run by root",
         {"/usr/lib/velkora", true, "/root/.config", true, true},
         "/root/.config/velkora"},
        {"/usr/local counts as the system's",
         {"/usr/local/lib/velkora", true, home, true, true},
         home / "velkora"},
        {"/usr itself", {"/usr", true, home, true, true}, home / "velkora"},
        {"/bin", {"/bin", true, home, true, true}, home / "velkora"},
        {"/sbin", {"/sbin", true, home, true, true}, home / "velkora"},
        {"a name that only begins like /usr",
         {"/usr2/velkora", true, home, true, true},
         "/usr2/velkora"},
        {"a path that leaves /usr again",
         {"/usr/lib/../../srv/velkora", true, home, true, true},
         "/usr/lib/../../srv/velkora"},
        {"a path that enters /usr", {"/srv/../usr/bin", true, home, true, true}, home / "velkora"},
        {"not writable, no user folder known",
         {"/opt/velkora", false, {}, true, true},
         "/opt/velkora"},
        {"executable unknown", {{}, false, home, false, false}, home / "velkora"},
        // Ownership and write access: a folder or config.json that somebody else could write.
        {"a folder everybody may write (0777)",
         {"/srv/shared/velkora", true, home, false, true},
         home / "velkora"},
        {"a folder of another user's that the user may write",
         {"/home/bob/velkora", true, home, false, true},
         home / "velkora"},
        {"a config.json planted by another user in the user's folder",
         {"/home/ann/velkora", true, home, true, false},
         home / "velkora"},
        {"shared folder, shared config.json, no user folder known",
         {"/srv/shared/velkora", true, {}, false, false},
         "/srv/shared/velkora"},
        {"Windows, per-user install",
         {"C:\\Users\\ann\\AppData\\Local\\Programs\\Velkora", true,
          "C:\\Users\\ann\\AppData\\Local", true, true},
         "C:\\Users\\ann\\AppData\\Local\\Programs\\Velkora"},
        {"Windows, a folder below C:\\ that Authenticated Users may change",
         {"C:\\Velkora", true, "C:\\Users\\ann\\AppData\\Local", false, true},
         fs::path("C:\\Users\\ann\\AppData\\Local") / "velkora"},
        {"Windows, Program Files",
         {"C:\\Program Files\\Velkora", false, "C:\\Users\\ann\\AppData\\Local", true, true},
         fs::path("C:\\Users\\ann\\AppData\\Local") / "velkora"},
    };
    // Each case stands alone, and its description names it on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(choose_data_folder(c.facts), c.expected) << c.what;
    }
}

// Sets or clears environment variables for one scope, restoring them afterwards.
class EnvironmentScope
{
public:
    // Saves a variable's value only the first time this scope touches it, so setting a variable
    // twice still restores its value from before the scope. A null value unsets the variable.
    void set(const char* name, const char* value)
    {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            // An unset variable is saved as nullopt, which the destructor turns back into unset
            // rather than an empty value.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentScope()
    {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    // The values to restore, keyed by variable name.
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DataFolderFacts, TakeTheUsersFolderFromTheEnvironment)
{
    struct Case
    {
        const char* xdg_config_home;
        const char* home;
        std::optional<fs::path> expected;
    };
    // XDG_CONFIG_HOME is used only when it is absolute and not empty; otherwise HOME/.config is
    // used. With neither usable, the result is nullopt. Each chosen folder gets velkora appended.
    const Case cases[] = {
        {"/tmp/ann-config", "/home/ann", "/tmp/ann-config/velkora"},
        {nullptr, "/home/ann", "/home/ann/.config/velkora"},
        {"", "/home/ann", "/home/ann/.config/velkora"},
        {"relative/config", "/home/ann", "/home/ann/.config/velkora"},
        {"/tmp/ann-config", nullptr, "/tmp/ann-config/velkora"},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new scope per case restores both variables before the next case sets them.
        EnvironmentScope environment;
        environment.set("XDG_CONFIG_HOME", c.xdg_config_home);
        environment.set("HOME", c.home);
        EXPECT_EQ(user_config_folder(), c.expected)
            << (c.xdg_config_home ? c.xdg_config_home : "(unset)") << ", "
            << (c.home ? c.home : "(unset)");
    }
}

TEST(DataFolderFacts, ABuildFolderIsTheProgramsOwnDataFolder)
{
    // The test program lies in the build folder, which the user who builds can write.
    const auto facts = current_data_folder_facts();
    // The facts report the test executable's own folder, and a writable flag that agrees with
    // access(W_OK).
    EXPECT_EQ(facts.executable_dir, executable_dir());
    EXPECT_EQ(facts.executable_dir_writable, ::access(executable_dir().c_str(), W_OK) == 0);
    // The build folder is expected to be chosen as the data folder only when it is writable.
    if (facts.executable_dir_writable) {
        EXPECT_EQ(data_folder(), executable_dir());
    }
}

// The data folder that a copy of the probe program in `folder` chooses, with HOME at `home`.
std::string data_folder_of_a_program_in(const fs::path& folder, const fs::path& home)
{
    // DATA_FOLDER_PROBE is the path of the built probe; copied into the folder, the probe makes
    // its choice from there. Overwriting lets the same folder be probed again.
    fs::copy_file(DATA_FOLDER_PROBE, folder / "velkora", fs::copy_options::overwrite_existing);
    EnvironmentScope environment;
    // With XDG_CONFIG_HOME unset, the fallback is HOME/.config/velkora.
    environment.set("XDG_CONFIG_HOME", nullptr);
    environment.set("HOME", home.c_str());
    // The child inherits the environment set here, and its standard output is captured.
    const auto result = run_process(
        {(folder / "velkora").string(), {}, ChildOutput::capture, std::optional<std::string>()});
    EXPECT_EQ(result.exit_status, 0) << result.error_output;
    std::string printed = result.standard_output;
    // The probe ends its line with a newline, which is removed before comparing.
    if (printed.ends_with('\n')) {
        printed.pop_back();
    }
    return printed;
}

TEST(DataFolderFacts, AFolderOrConfigFileThatOthersMayWriteSendsTheProgramToTheUsersFolder)
{
    const testing_support::TemporaryFolder scratch{"velkora-data"};
    const fs::path home = scratch.path() / "home";
    // Where the program should fall back to: HOME/.config/velkora.
    const fs::path own = home / ".config" / "velkora";
    // The target of the symbolic-link case, a file outside the program's folder.
    const fs::path other_file = scratch.write("elsewhere.json", "{}");
    struct Case
    {
        const char* what;
        fs::perms folder_mode;
        std::optional<fs::perms> config_mode; // no config.json without one
        bool config_is_link;
        bool beside_the_program;
    };
    using p = fs::perms;
    const p rw = p::owner_read | p::owner_write;
    // Only an owner-writable folder with a config.json that is absent or a plain file without
    // group or other write access keeps the program's folder. Read access for others is allowed.
    const Case cases[] = {
        {"the user's folder, no config.json", p::owner_all, std::nullopt, false, true},
        {"the user's folder, the user's config.json", p::owner_all | p::group_read | p::others_read,
         rw | p::group_read, false, true},
        {"a folder everybody may write (0777)", p::all, std::nullopt, false, false},
        {"a folder the group may write (0775)", p::all & ~p::others_write, std::nullopt, false,
         false},
        {"a config.json everybody may write", p::owner_all, rw | p::others_write, false, false},
        {"a config.json the group may write", p::owner_all, rw | p::group_write, false, false},
        {"a config.json that is a link", p::owner_all, rw, true, false},
    };
    // Each case gets a fresh folder named by its index.
    int index = 0;
    for (const auto& c : cases) {
        const fs::path folder = scratch.path() / ("program-" + std::to_string(index++));
        fs::create_directory(folder);
        if (c.config_is_link) {
            fs::create_symlink(other_file, folder / "config.json");
        } else if (c.config_mode) {
            scratch.write(folder.filename() / "config.json", "{}");
            fs::permissions(folder / "config.json", *c.config_mode, fs::perm_options::replace);
        }
        // The folder's mode is set last and with replace, so it is exactly folder_mode whatever
        // the umask gave at creation, and config.json is already written.
        fs::permissions(folder, c.folder_mode, fs::perm_options::replace);
        EXPECT_EQ(data_folder_of_a_program_in(folder, home),
                  (c.beside_the_program ? folder : own).string())
            << c.what;
    }
}

unsigned permissions_of(const fs::path& path)
{
    struct stat info
    {
    };
    ::stat(path.c_str(), &info);
    // Keeps only the nine read, write and execute bits for owner, group and others.
    return info.st_mode & 0777;
}

TEST(PrivateFolder, IsCreatedForTheUserAloneWithItsParentsAndAnExistingOneIsLeftAlone)
{
    const testing_support::TemporaryFolder folder{"velkora-data"};
    const fs::path& scratch = folder.path();
    // A zero umask makes the modes show only what create_private_folder itself asks for. The old
    // mask is put back after the calls.
    const mode_t old_mask = ::umask(0);

    const fs::path created = scratch / "config-home" / "velkora";
    // The parent config-home does not exist yet, so the call creates it as well.
    create_private_folder(created);
    create_private_folder(created); // a second time changes nothing
    const fs::path existing = scratch / "shared";
    fs::create_directory(existing);
    ::chmod(existing.c_str(), 0755);
    create_private_folder(existing);
    ::umask(old_mask);

    EXPECT_EQ(permissions_of(created), 0700U);
    // An existing folder keeps its 0755 mode.
    EXPECT_EQ(permissions_of(existing), 0755U);
    std::ofstream(scratch / "a-file") << "x";
    // A path below a regular file cannot be created, so the call throws.
    EXPECT_THROW(create_private_folder(scratch / "a-file" / "velkora"), Error);
}

// The buffer grows as the bytes come: a file is read whole up to its limit, also one whose size
// the system does not know ahead (a /proc file says 0), and refused one byte past it.
TEST(PrivateFile, IsReadWholeUpToItsLimitAlsoWhenItsSizeIsNotKnownAhead)
{
    const testing_support::TemporaryFolder folder{"velkora-read"};
    // 4096 bytes, exactly the limit used below; over holds one byte more.
    const std::string limit_full(4096, 'a');
    std::ofstream(folder.path() / "full") << limit_full;
    std::ofstream(folder.path() / "over") << limit_full << 'b';

    // A file of exactly the limit is read whole, and a higher limit reads the same bytes.
    EXPECT_EQ(read_private_file(folder.path() / "full", 4096).bytes, limit_full);
    EXPECT_EQ(read_private_file(folder.path() / "full", 8192).bytes, limit_full);
    const PrivateFileText over = read_private_file(folder.path() / "over", 4096);
    // One byte past the limit gives no bytes and a problem text naming the limit.
    EXPECT_EQ(over.bytes, std::nullopt);
    EXPECT_EQ(over.problem, "it is larger than 4096 bytes");

    const fs::path unsized = "/proc/self/limits"; // the same text for every reader
    std::ifstream stream(unsized);
    const std::string expected{std::istreambuf_iterator<char>(stream), {}};
    ASSERT_GT(expected.size(), 64U);
    // Guards the premise: the system reports size 0 for this file, though it has text.
    ASSERT_EQ(fs::file_size(unsized), 0U);
    // It is read whole, also with the limit equal to its length, and refused with one byte less.
    EXPECT_EQ(read_private_file(unsized, 1024 * 1024).bytes, expected);
    EXPECT_EQ(read_private_file(unsized, expected.size()).bytes, expected);
    EXPECT_EQ(read_private_file(unsized, expected.size() - 1).bytes, std::nullopt);
}

} // namespace
} // namespace velkora::platform
