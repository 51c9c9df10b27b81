// config.json on Windows: CRLF line ends, written through a file beside it and renamed over it.
#include "main/config_file.h"
#include "test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace velkora {
namespace {

namespace fs = std::filesystem;

class ConfigFile : public ::testing::Test
{
protected:
    void SetUp() override { config::use_config_path(path()); }
    void TearDown() override { config::use_config_path({}); }

    fs::path path() const { return folder.path() / "config.json"; }
    std::string file_text() const
    {
        std::ifstream in(path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing_support::TemporaryFolder folder{"velkora-config"};
};

TEST_F(ConfigFile, IsWrittenWithCrlfLineEnds)
{
    config::update_config_file("theme", "Dark");
    config::update_config_file("window", Json{{"sizes", {1400, 850}}, {"title", "Zoë"}});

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
    for (const char* ending : {"\n", "\r\n"}) {
        SCOPED_TRACE(ending[0] == '\r' ? "CRLF" : "LF");
        std::ofstream(path(), std::ios::binary)
            << "{" << ending << "  \"service_url\": \"https://localhost:8443\"," << ending
            << "  \"theme\": \"Light\"" << ending << "}" << ending;

        config::save_theme_preference("Dark");

        EXPECT_EQ(file_text(), "{\r\n"
                               "    \"service_url\": \"https://localhost:8443\",\r\n"
                               "    \"theme\": \"Dark\"\r\n"
                               "}");
        EXPECT_EQ(config::load_theme_preference(), "Dark");
        EXPECT_EQ(config::read_service_location({}).base_url, "https://localhost:8443");
    }
}

TEST_F(ConfigFile, FailsCleanlyWhileAnotherProgramHoldsTheFileOpen)
{
    config::save_theme_preference("Light");
    const std::string before = file_text();
    // Opened the way the C runtime opens files: others may read and write, but not delete or
    // rename over it.
    HANDLE reader = CreateFileW(path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);

    testing_support::CapturedLines lines;
    config::save_theme_preference("Dark");
    CloseHandle(reader);

    ASSERT_EQ(lines.lines().size(), 1U);
    EXPECT_TRUE(lines.lines()[0].starts_with("Error updating config: cannot replace ")) << lines.lines()[0];
    EXPECT_EQ(file_text(), before);
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().filename(), "config.json") << "left behind: " << entry.path();
    }
    config::save_theme_preference("Dark");
    EXPECT_EQ(config::load_theme_preference(), "Dark");
}

TEST_F(ConfigFile, LeavesTheOldFileWhenItCannotWrite)
{
    config::save_theme_preference("Light");
    const std::string before = file_text();
    // A folder named config.json: the temporary file is written, the rename over it fails.
    const fs::path blocked = folder.path() / "blocked";
    fs::create_directories(blocked / "config.json");
    config::use_config_path(blocked / "config.json");

    testing_support::CapturedLines lines;
    config::update_config_file("theme", "Dark");

    ASSERT_EQ(lines.lines().size(), 1U);
    EXPECT_TRUE(lines.lines()[0].starts_with("Error updating config: ")) << lines.lines()[0];
    EXPECT_TRUE(fs::is_directory(blocked / "config.json"));
    EXPECT_EQ(std::distance(fs::directory_iterator(blocked), fs::directory_iterator()), 1)
        << "the temporary file was left behind";
    config::use_config_path(path());
    EXPECT_EQ(file_text(), before);
}

} // namespace
} // namespace velkora
