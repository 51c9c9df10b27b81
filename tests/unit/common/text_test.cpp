// A peer's text made fit for a file, a log line or a JSON body: valid UTF-8, and on one line with
// every control character written out.
#include "common/diagnostics.h"
#include "common/utf8.h"

#include <gtest/gtest.h>
#include <string>

namespace velkora {
namespace {

// The UTF-8 form of U+FFFD; each byte that starts no well-formed sequence becomes one copy of it
// and is never simply dropped.
const std::string replacement = "\xEF\xBF\xBD";

TEST(ValidUtf8, ReplacesEachByteThatStartsNoWellFormedSequence)
{
    // Replacement goes byte by byte, not sequence by sequence: the cut-off two-byte tail gives two
    // copies, the surrogate three and the value past U+10FFFF four, while NUL and escape bytes
    // pass untouched because only the encoding is mended here.
    const struct
    {
        const char* name;
        std::string text;
        std::string valid;
    } cases[] = {
        {"ASCII", "Server Error", "Server Error"},
        {"valid sequences of 2, 3 and 4 bytes", "r\xC3\xA9seau \xE2\x82\xAC \xF0\x9F\x98\x80",
         "r\xC3\xA9seau \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a Latin-1 page", "Erreur r\xE9seau \xE0 l'h\xF4te",
         "Erreur r" + replacement + "seau " + replacement + " l'h" + replacement + "te"},
        {"a sequence cut at the end", "ok \xE2\x82", "ok " + replacement + replacement},
        {"an overlong slash", "\xC0\xAF", replacement + replacement},
        {"a surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80",
         replacement + replacement + replacement + replacement},
        {"a lone continuation byte", "a\x80z", "a" + replacement + "z"},
        {"NUL and controls stay", std::string("a\0\x1B", 3), std::string("a\0\x1B", 3)},
        {"empty", "", ""},
    };
    // Each case runs through both forms: valid_utf8 returns a new string, and append_valid_utf8
    // must add the same text after an existing prefix without touching it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valid_utf8(c.text), c.valid);
        std::string appended = "kept:";
        append_valid_utf8(appended, c.text);
        EXPECT_EQ(appended, "kept:" + c.valid);
    }
}

TEST(OnOneLine, WritesOutEveryControlCharacterAndKeepsTheRest)
{
    const struct
    {
        const char* name;
        std::string text;
        std::string line;
    } cases[] = {
        {"line breaks", "a\nb\r\nc", "a\\nb\\r\\nc"},
        {"a tab", "a\tb", "a\\tb"},
        {"a retitling escape and a bell", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"a clearing escape", "\x1B[2J\x1B[H", "\\x1B[2J\\x1B[H"},
        {"NUL, backspace and DEL", std::string("a\0\b\x7F", 4), "a\\x00\\x08\\x7F"},
        {"a C1 control sequence introducer",
         "a\xC2\x9B"
         "2J",
         "a\\u009B2J"},
        {"the first and last C1 controls", "\xC2\x80\xC2\x9F", "\\u0080\\u009F"},
        {"a no-break space is no control", "a\xC2\xA0z", "a\xC2\xA0z"},
        {"text in other scripts", "r\xC3\xA9seau \xE6\x97\xA5\xE6\x9C\xAC",
         "r\xC3\xA9seau \xE6\x97\xA5\xE6\x9C\xAC"},
        {"Latin-1 bytes, one of them C1 there", "r\xE9seau\x9B",
         "r" + replacement + "seau" + replacement},
        {"a backslash as it is", "C:\\logs", "C:\\logs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(on_one_line(c.text), c.line);
    }
}

} // namespace
} // namespace velkora
