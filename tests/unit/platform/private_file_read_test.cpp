// The read loop every system's read_private_file runs, over a scripted read call: the file may
// grow or shrink after its size was taken, come in small pieces, or fail half-way.
#include "platform/common/private_file_steps.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkora::platform {
namespace {

// A file as the read calls find it, with the pieces they gave and the room they offered.
struct ScriptedFile
{
    explicit ScriptedFile(std::string text, std::size_t most = 1 << 20,
                          std::optional<std::size_t> failing_after = std::nullopt)
        : content(std::move(text)), piece(most), fails_after(failing_after)
    {
    }

    std::string content;
    std::size_t piece;                      // the most one call gives
    std::optional<std::size_t> fails_after; // bytes given before a call fails
    std::size_t given = 0;
    std::vector<std::size_t> rooms;

    ReadCall call()
    {
        return [this](char* into, std::size_t room) -> ReadCallResult {
            rooms.push_back(room);
            if (fails_after && given >= *fails_after) {
                return {0, "it cannot be read: the disk went away"};
            }
            const std::size_t count = std::min({room, piece, content.size() - given});
            std::copy_n(content.data() + given, count, into);
            given += count;
            return {count, {}};
        };
    }
};

TEST(PrivateFileRead, TakesTheWholeFileUpToItsLimitAndRefusesOneBytePast)
{
    struct Case
    {
        const char* what;
        std::size_t content_size;
        std::uintmax_t size_when_checked;
        std::size_t limit;
        std::size_t piece;
        bool accepted;
    };
    const Case cases[] = {
        {"empty", 0, 0, 4096, 1 << 20, true},
        {"as large as the limit", 4096, 4096, 4096, 1 << 20, true},
        {"one byte past the limit", 4097, 4097, 4096, 1 << 20, false},
        {"grown past the limit after its size was taken", 5000, 10, 4096, 1 << 20, false},
        {"grown to the limit after its size was taken", 4096, 10, 4096, 1 << 20, true},
        {"shrunk after its size was taken", 40, 100, 4096, 1 << 20, true},
        {"a size the system does not know ahead", 3000, 0, 4096, 1 << 20, true},
        {"given a byte at a time", 300, 300, 4096, 1, true},
        {"given a byte at a time past the limit", 301, 0, 300, 1, false},
        {"a limit of nothing", 0, 0, 0, 1 << 20, true},
        {"a byte over a limit of nothing", 1, 0, 0, 1 << 20, false},
    };
    for (const Case& c : cases) {
        std::string content;
        for (std::size_t i = 0; i < c.content_size; ++i) {
            content += static_cast<char>('a' + i % 26);
        }
        ScriptedFile file(content, c.piece);
        const PrivateFileText read =
            read_open_private_file(c.size_when_checked, c.limit, file.call());
        if (c.accepted) {
            EXPECT_EQ(read.bytes, file.content) << c.what;
            EXPECT_EQ(read.problem, "") << c.what;
        } else {
            EXPECT_EQ(read.bytes, std::nullopt) << c.what;
            EXPECT_EQ(read.problem, "it is larger than " + std::to_string(c.limit) + " bytes")
                << c.what;
        }
        // Never more than one byte past the limit is taken from the file.
        EXPECT_LE(file.given, c.limit + 1) << c.what;
    }
}

TEST(PrivateFileRead, MakesRoomForTheFilesSizeNotForTheLimit)
{
    ScriptedFile file("{\"a\": 1}");
    const PrivateFileText read = read_open_private_file(file.content.size(), 1 << 20, file.call());
    EXPECT_EQ(read.bytes, file.content);
    ASSERT_FALSE(file.rooms.empty());
    EXPECT_EQ(file.rooms.front(), file.content.size() + 1);

    // A file larger than its size said gets room as its bytes come, doubling.
    ScriptedFile grown(std::string(1000, 'x'));
    EXPECT_EQ(read_open_private_file(10, 1 << 20, grown.call()).bytes, grown.content);
    EXPECT_EQ(grown.rooms.front(), 11U);
    EXPECT_LE(grown.rooms.size(), 12U);
}

TEST(PrivateFileRead, RefusesWithoutReadingWhenItsSizeIsAlreadyPastTheLimit)
{
    ScriptedFile file(std::string(10, 'x'));
    const PrivateFileText read = read_open_private_file(1ULL << 40, 4096, file.call());
    EXPECT_EQ(read.bytes, std::nullopt);
    EXPECT_EQ(read.problem, "it is larger than 4096 bytes");
    EXPECT_TRUE(file.rooms.empty());
}

TEST(PrivateFileRead, AFailedReadRefusesTheFileWithItsProblem)
{
    ScriptedFile file(std::string(100, 'x'), 30, 60);
    const PrivateFileText read = read_open_private_file(100, 4096, file.call());
    EXPECT_EQ(read.bytes, std::nullopt);
    EXPECT_EQ(read.problem, "it cannot be read: the disk went away");
}

} // namespace
} // namespace velkora::platform
