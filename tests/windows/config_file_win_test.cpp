// config.json on Windows: CRLF line ends, written through a file beside it and renamed over it.
#include "main/config_file.h"
#include "platform/data_folder.h"
#include "platform/executable.h"
#include "test_support.h"

#include <windows.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

namespace velkora {
namespace {

namespace fs = std::filesystem;

class ConfigFile : public ::testing::Test
{
protected:
    // Each test gets a new temporary folder as its data folder, so config.json starts out absent
    // and no test sees a file left by another.
    fs::path path() const { return folder.path() / "config.json"; }
    std::string file_text() const
    {
        // Binary mode keeps CR LF pairs as they are on disk, so the comparisons can tell them from
        // LF; if the file is absent the stream fails and the text is empty.
        std::ifstream in(path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing_support::TemporaryFolder folder{"velkora-config"};
    // Every config function below takes this context. The last test points it elsewhere and then
    // back.
    RunContext context{.data_folder = folder.path()};
};

TEST_F(ConfigFile, IsWrittenWithCrlfLineEnds)
{
    // Two updates in a row: the second must keep the key the first wrote.
    config::update_config_file(context, "theme", "Dark");
    config::update_config_file(context, "window", Json{{"sizes", {1400, 850}}, {"title", "Zoë"}});

    EXPECT_EQ(file_text(), "{\r\n"
                           "    \"theme\": \"Dark\",\r\n"
                           "    \"window\": {\r\n"
                           "        \"sizes\": [\r\n"
                           "            1400,\r\n"
                           "            850\r\n"
                           "        ],\r\n"
                           "        \"title\": \"Zo\\u00eb\"\r\n"
                           "    }\r\n"
                           "}");
}

TEST_F(ConfigFile, KeepsOtherKeysOfAFileWrittenByHandWithEitherLineEnd)
{
    // Runs twice, once with a file ended in LF and once with CR LF; each round overwrites the file
    // of the round before.
    for (const char* ending : {"\n", "\r\n"}) {
        // Failures name the ending of the round they come from.
        SCOPED_TRACE(ending[0] == '\r' ? "CRLF" : "LF");
        // Written in binary so the chosen ending reaches disk unchanged; the two-space indent and
        // final line end differ from what the writer produces.
        std::ofstream(path(), std::ios::binary)
            << "{" << ending << "  \"service_url\": \"https://localhost:8443\"," << ending
            << "  \"theme\": \"Light\"" << ending << "}" << ending;

        // Only the theme changes, yet the whole file comes back in the writer's format with
        // service_url kept.
        config::save_theme_preference(context, "Dark");

        EXPECT_EQ(file_text(), "{\r\n"
                               "    \"service_url\": \"https://localhost:8443\",\r\n"
                               "    \"theme\": \"Dark\"\r\n"
                               "}");
        EXPECT_EQ(config::load_theme_preference(context), "Dark");
        EXPECT_EQ(config::read_service_location(context).base_url, "https://localhost:8443");
    }
}

// While a reader holds config.json open without delete sharing, the save must fail with one logged
// error and leave the old file and no stray file behind.
TEST_F(ConfigFile, FailsCleanlyWhileAnotherProgramHoldsTheFileOpen)
{
    config::save_theme_preference(context, "Light");
    const std::string before = file_text();
    // Opened the way the C runtime opens files: others may read and write, but not delete or
    // rename over it.
    HANDLE reader = CreateFileW(path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);

    // Only lines logged from here on are checked: exactly one error line is expected, and an
    // exception would fail the test.
    testing_support::CapturedLines lines;
    config::save_theme_preference(context, "Dark");
    // Closed only after the save has returned, so the save meets the open handle for its whole
    // run.
    CloseHandle(reader);

    ASSERT_EQ(lines.lines().size(), 1U);
    EXPECT_TRUE(lines.lines()[0].starts_with("Error updating config: cannot replace "))
        << lines.lines()[0];
    EXPECT_EQ(file_text(), before);
    // Any entry other than config.json is the file written beside it and not removed after the
    // failed rename.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().filename(), "config.json") << "left behind: " << entry.path();
    }
    // Once the handle is closed the same save succeeds, so the failure left nothing that blocks
    // later writes.
    config::save_theme_preference(context, "Dark");
    EXPECT_EQ(config::load_theme_preference(context), "Dark");
}

// A reader that lets go after 200 ms must not make the save fail: the save has to wait or retry
// long enough, and log nothing.
TEST_F(ConfigFile, WaitsForAShortReadToEndBeforeReplacingTheFile)
{
    config::save_theme_preference(context, "Light");
    HANDLE reader = CreateFileW(path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread release([reader] {
        Sleep(200);
        CloseHandle(reader);
    });

    testing_support::CapturedLines lines;
    config::save_theme_preference(context, "Dark");
    // Joined before the checks, so the handle is closed in every outcome.
    release.join();

    EXPECT_TRUE(lines.lines().empty());
    EXPECT_EQ(config::load_theme_preference(context), "Dark");
}

TEST_F(ConfigFile, LeavesTheOldFileWhenItCannotWrite)
{
    config::save_theme_preference(context, "Light");
    const std::string before = file_text();
    // A folder named config.json: the temporary file is written, the rename over it fails.
    const fs::path blocked = folder.path() / "blocked";
    // The directory takes the name config.json inside blocked, and the context now points there.
    fs::create_directories(blocked / "config.json");
    context.data_folder = blocked;

    testing_support::CapturedLines lines;
    config::update_config_file(context, "theme", "Dark");

    ASSERT_EQ(lines.lines().size(), 1U);
    EXPECT_TRUE(lines.lines()[0].starts_with("Error updating config: ")) << lines.lines()[0];
    EXPECT_TRUE(fs::is_directory(blocked / "config.json"));
    // Exactly one entry, the directory itself: the temporary file has to be removed after the
    // failed rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(blocked), fs::directory_iterator()), 1)
        << "the temporary file was left behind";
    // Back to the first folder, whose config.json must still hold the text from before.
    context.data_folder = folder.path();
    EXPECT_EQ(file_text(), before);
}

TEST(DataFolder, IsTheProgramsFolderWhenWritableAndNamesLocalAppDataForTheUser)
{
    const auto facts = platform::current_data_folder_facts();
    EXPECT_EQ(facts.executable_dir, platform::executable_dir());
    // The test program's own folder is writable, so the data folder has to be that folder.
    EXPECT_TRUE(facts.executable_dir_writable) << "the test program lies in the build folder";
    EXPECT_EQ(platform::data_folder(), platform::executable_dir());
    // The writability probe leaves a file whose name holds .velkora-write-test-; none may remain.
    for (const auto& entry : fs::directory_iterator(facts.executable_dir)) {
        EXPECT_EQ(entry.path().filename().wstring().find(L".velkora-write-test-"),
                  std::wstring::npos)
            << "the probe of the folder is left behind";
    }
    wchar_t local[MAX_PATH + 1] = {};
    // A result of 0 means the variable was not found, and the test stops there.
    ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH + 1), 0U);
    EXPECT_EQ(platform::user_config_folder(), fs::path(local) / "velkora");
}

} // namespace
} // namespace velkora
