/*
 * Unit tests for the config file module: each test writes raw bytes into a temporary folder, calls
 * the module through a RunContext whose data folder points there, and checks the resulting file
 * text, permissions, returned values and captured diagnostic lines. The ConfigFile fixture
 * redirects XDG_CONFIG_HOME into the same temporary folder before every test, so the token key and
 * the user folder are created under folder_/user-config. Tests that change process-wide state
 * (file-size limit, signal handler, umask) restore it straight after the call under test.
 */
#include "main/config_file.h"
#include "test_support.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace velkora::config {
namespace {

namespace fs = std::filesystem;
using testing_support::file_text;

// Binary mode writes the bytes verbatim with no newline translation, and the default open mode
// truncates any previous content.
void write_file(const fs::path& path, std::string_view content)
{
    std::ofstream(path, std::ios::binary) << content;
}

unsigned permissions_of(const fs::path& path)
{
    // Zero-initialised and the stat result is not checked, so a path that cannot be read reports
    // 0.
    struct stat info
    {
    };
    ::stat(path.c_str(), &info);
    // Masking with 0777 keeps only permission bits, so a file compares equal to 0600 regardless of
    // its file-type bits.
    return info.st_mode & 0777;
}

class ConfigFile : public ::testing::Test
{
protected:
    // Overwrite flag 1 replaces any inherited value, so nothing is written under the real user's
    // config home.
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", (folder_.path() / "user-config").c_str(), 1);
    }
    fs::path path() const { return folder_.path() / "config.json"; }

    // Runs `action` and returns the diagnostic lines it wrote.
    template <typename Action> std::vector<std::string> lines_of(Action action)
    {
        // Constructed before the action runs, and its lines are read while it is still in scope.
        const testing_support::CapturedLines captured;
        action();
        return captured.lines();
    }

    // Declared before context_, so it is initialised first and context_ can use its path.
    const testing_support::TemporaryFolder folder_{"velkora-config"};
    RunContext context_{.data_folder = folder_.path()};
};

TEST_F(ConfigFile, WritesTheExactFormKeepingOrderAndUnknownKeys)
{
    write_file(path(), R"({"theme": "Light", "window": {"title": "Zoë 😀", "sizes": [1400, 850],
                           "empty": {}}, "note": null, "count": 2.5})");

    save_theme_preference(context_, "Dark");

    // Byte comparison with the golden file checks key order, unknown keys, non-ASCII text, empty
    // objects, null and fractional numbers all survive a rewrite.
    EXPECT_EQ(file_text(path()), file_text(VELKORA_TEST_DATA "/written_form.golden"));
}

TEST_F(ConfigFile, AddsANewKeyLastAndKeepsTheOthersInPlace)
{
    write_file(path(), "{\"theme\": \"Dark\", \"custom\": [1, 2]}");

    save_token_to_config(context_, "secret-token");

    const auto content = Json::parse(file_text(path()));
    std::vector<std::string> keys;
    for (const auto& item : content.items()) {
        keys.push_back(item.key());
    }
    // Existing keys keep their positions and the new auth_token key is appended last.
    EXPECT_EQ(keys, (std::vector<std::string>{"theme", "custom", "auth_token"}));
    EXPECT_EQ(content["custom"], Json::parse("[1, 2]"));
}

TEST_F(ConfigFile, StoresTheTokenProtectedAndReadsItBack)
{
    save_token_to_config(context_, "secret-token");

    const std::string text = file_text(path());
    // The stored value must not contain the token in plain text, yet read_token must recover it.
    EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
    EXPECT_EQ(read_token(context_), "secret-token");
    EXPECT_EQ(permissions_of(path()), 0600U);
    EXPECT_EQ(permissions_of(folder_.path() / "user-config" / "velkora" / "token.key"), 0600U);
    EXPECT_EQ(permissions_of(folder_.path() / "user-config" / "velkora"), 0700U);
}

TEST_F(ConfigFile, TakesAValueThatCannotBeUnprotectedAsPlainText)
{
    save_token_to_config(context_, "first");
    const std::string stored = Json::parse(file_text(path()))["auth_token"];
    std::string tampered = stored;
    // Swapping the last character for A or B always yields a value that differs from the stored
    // one.
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';

    // Each value must be returned exactly as stored, because it cannot be unprotected.
    const std::pair<std::string, std::string> cases[] = {
        {"plain-token", "plain-token"},
        {tampered, tampered},
        {"v1:not base64!", "v1:not base64!"},
    };
    for (const auto& [value, expected] : cases) {
        write_file(path(), Json{{"auth_token", value}}.dump());
        EXPECT_EQ(read_token(context_), expected) << value;
    }
}

TEST_F(ConfigFile, ReadsDefaultsFromMissingEmptyOrBrokenFiles)
{
    // nullptr means no file; every unusable shape falls back to Light, while an unrecognised theme
    // string such as Blue is still returned.
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "Light"},          {"", "Light"},
        {"{not json", "Light"},      {"[\"Dark\"]", "Light"},
        {"{\"theme\": 7}", "Light"}, {"{\"theme\": \"Dark\"}", "Dark"},
        {"\xff\xfe{}", "Light"},     {"{\"theme\": \"Blue\"}", "Blue"},
    };
    for (const auto& [content, theme] : cases) {
        fs::remove(path());
        if (content != nullptr) {
            write_file(path(), content);
        }
        EXPECT_EQ(load_theme_preference(context_), theme) << (content ? content : "(missing)");
        // None of these inputs holds an auth_token, so every case reads an empty token.
        EXPECT_EQ(read_token(context_), "") << (content ? content : "(missing)");
    }
}

TEST_F(ConfigFile, ReplacesCorruptContentButKeepsACopyOfIt)
{
    // Both a truncated object and an empty file are replaced silently, with no diagnostic line.
    for (const std::string content : {"{\"theme\": \"Dark\",", ""}) {
        write_file(path(), content);
        const auto lines = lines_of([this] { update_config_file(context_, "theme", "Dark"); });
        EXPECT_TRUE(lines.empty());
        // Output uses four-space indentation and has no trailing newline.
        EXPECT_EQ(file_text(path()), "{\n    \"theme\": \"Dark\"\n}");
    }
    // The copy still holds the truncated text after the loop, so the empty file's run did not
    // replace it.
    EXPECT_EQ(file_text(folder_.path().string() + "/config.json.unreadable"),
              "{\"theme\": \"Dark\",");

    // A number beyond a double's range is as unreadable as a syntax error.
    write_file(path(), "{\"theme\": 1e400}");
    EXPECT_TRUE(lines_of([this] { update_config_file(context_, "theme", "Dark"); }).empty());
    EXPECT_EQ(file_text(path()), "{\n    \"theme\": \"Dark\"\n}");
    // A later corrupt file replaces the earlier copy.
    EXPECT_EQ(file_text(folder_.path().string() + "/config.json.unreadable"), "{\"theme\": 1e400}");
}

TEST_F(ConfigFile, LeavesContentItMustNotRewriteUntouched)
{
    const std::pair<const char*, const char*> cases[] = {
        {"[1, 2, 3]", "does not hold a JSON object"},
        {"{\"name\": \"\xc3\x28\"}", "not in the expected encoding"},
    };
    for (const auto& [content, reason] : cases) {
        write_file(path(), content);
        // Content that cannot be rewritten without loss produces exactly one error line and leaves
        // the file byte-for-byte unchanged.
        const auto lines = lines_of([this] { save_token_to_config(context_, "secret-token"); });
        ASSERT_EQ(lines.size(), 1U) << content;
        EXPECT_TRUE(lines[0].starts_with("Error saving token: ")) << lines[0];
        EXPECT_NE(lines[0].find(reason), std::string::npos) << lines[0];
        EXPECT_EQ(file_text(path()), content);
    }
}

TEST_F(ConfigFile, AFailedWriteLeavesTheOldFileIntact)
{
    const std::string old_content = "{\"theme\": \"Light\", \"keep\": \"me\"}";
    write_file(path(), old_content);

    // A file-size limit smaller than the new content makes the write itself fail.
    struct rlimit saved
    {
    };
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Ignoring SIGXFSZ makes exceeding the limit fail the write with an error instead of
    // terminating the test process.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // 16 bytes is shorter than the rewritten content, so the write cannot complete.
    tight.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tight);
    const auto lines = lines_of([this] { update_config_file(context_, "theme", "Dark"); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].starts_with("Error updating config: cannot write ")) << lines[0];
    EXPECT_EQ(file_text(path()), old_content);
    // No temporary file named with .tmp- may remain after the failed write.
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << "left behind: " << entry.path();
    }
}

TEST_F(ConfigFile, ReportsAFolderThatCannotBeWritten)
{
    // A regular file used as the data folder makes creating config.json inside it fail.
    write_file(folder_.path() / "not-a-folder", "x");
    context_.data_folder = folder_.path() / "not-a-folder";
    const auto lines = lines_of([this] { update_config_file(context_, "theme", "Dark"); });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].starts_with("Error updating config: ")) << lines[0];
}

TEST_F(ConfigFile, MakesTheUsersFolderPrivateOnTheFirstWrite)
{
    const fs::path user_file = folder_.path() / "user-config" / "velkora" / "config.json";
    context_.data_folder = user_file.parent_path();
    // A zero umask means the 0700 and 0600 modes checked below must be set by the module itself.
    const mode_t old_mask = ::umask(0);
    const auto lines = lines_of([this] { save_theme_preference(context_, "Dark"); });
    ::umask(old_mask);

    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(file_text(user_file), "{\n    \"theme\": \"Dark\"\n}");
    EXPECT_EQ(permissions_of(user_file.parent_path()), 0700U);
    EXPECT_EQ(permissions_of(user_file), 0600U);
}

TEST_F(ConfigFile, ReadsTheServiceLocation)
{
    write_file(path(), R"({"service_url": "https://localhost:8443", "ca_file": "ca.pem"})");
    // The base URL in the context is the default that applies when the file gives none.
    context_.service = ServiceLocation{};
    context_.service.base_url = "https://default.example";

    const auto location = read_service_location(context_);

    EXPECT_EQ(location.base_url, "https://localhost:8443");
    // A relative ca_file is resolved against the data folder.
    EXPECT_EQ(location.ca_file, (folder_.path() / "ca.pem").string());
    fs::remove(path());
    EXPECT_EQ(read_service_location(context_).base_url, "https://default.example");
}

TEST_F(ConfigFile, ReadsTheSyncParallelismClampedTo1To16)
{
    // Absent or unusable values give 4, numeric strings are parsed, 2.7 truncates to 2, values
    // below 1 become 1 and values above 16 become 16.
    const std::pair<const char*, int> cases[] = {
        {"{}", 4},
        {R"({"sync_parallelism": 8})", 8},
        {R"({"sync_parallelism": "8"})", 8},
        {R"({"sync_parallelism": 2.7})", 2},
        {R"({"sync_parallelism": 1})", 1},
        {R"({"sync_parallelism": 0})", 1},
        {R"({"sync_parallelism": -3})", 1},
        {R"({"sync_parallelism": 16})", 16},
        {R"({"sync_parallelism": 100})", 16},
        {R"({"sync_parallelism": "abc"})", 4},
        {R"({"sync_parallelism": true})", 4},
        {R"({"sync_parallelism": null})", 4},
        {R"({"sync_parallelism": [8]})", 4},
        {"not json", 4},
    };
    for (const auto& [content, expected] : cases) {
        write_file(path(), content);
        EXPECT_EQ(read_sync_parallelism(context_), expected) << content;
    }
    fs::remove(path());
    // A missing file also yields the default of 4.
    EXPECT_EQ(read_sync_parallelism(context_), 4);
}

} // namespace
} // namespace velkora::config
