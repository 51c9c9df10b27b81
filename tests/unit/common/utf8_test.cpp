/*
 * Checks the UTF-8 decoder at a given offset: decode_utf8 returns a code point and its byte
 * length, with both 0 for anything that is not one well-formed sequence, and utf8_sequence_length
 * must report the same length. The table pairs the lowest and highest values of each length with
 * the overlong, surrogate, out-of-range, truncated and broken forms that are refused.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>
#include <string_view>

namespace velkora {
namespace {

TEST(Utf8, DecodesWellFormedSequencesAndNothingElse)
{
    struct Case
    {
        std::string_view text;
        char32_t value;
        std::size_t length;
    };
    // Refused inputs expect value 0 as well as length 0, so a failed decode must not hand back a
    // half-built value.
    const Case cases[] = {
        {"A", U'A', 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\xA0", 0xA0, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xE2\x80\xA2", 0x2022, 3},
        {"\xED\x9F\xBF", 0xD7FF, 3},
        {"\xEF\xBF\xBD", 0xFFFD, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        // Overlong forms, surrogates, beyond U+10FFFF, cut off, stray or bad continuations.
        {"\xC0\x80", 0, 0},
        {"\xC1\x81", 0, 0},
        {"\xE0\x9F\xBF", 0, 0},
        {"\xF0\x8F\xBF\xBF", 0, 0},
        {"\xED\xA0\x80", 0, 0},
        {"\xF4\x90\x80\x80", 0, 0},
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xFF", 0, 0},
        {"\x80", 0, 0},
        {"\xE2\x80", 0, 0},
        {"\xE2\x28\xA1", 0, 0},
        {"\xF0\x9F\x98\x41", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        const Utf8CodePoint point = decode_utf8(c.text, 0);
        EXPECT_EQ(point.length, c.length) << testing::PrintToString(c.text);
        EXPECT_EQ(point.value, c.value) << testing::PrintToString(c.text);
        EXPECT_EQ(utf8_sequence_length(c.text, 0), c.length) << testing::PrintToString(c.text);
    }
}

TEST(Utf8, DecodesWhereItIsToldAndNotPastTheEnd)
{
    // One ASCII byte, a two-byte sequence at offset 1, then a three-byte sequence cut after its
    // second byte at offset 3.
    const std::string_view text = "a\xC3\xA9\xE2\x82";
    EXPECT_EQ(decode_utf8(text, 1).value, 0xE9U);
    EXPECT_EQ(decode_utf8(text, 1).length, 2U);
    EXPECT_EQ(decode_utf8(text, 2).length, 0U); // a continuation byte starts nothing
    EXPECT_EQ(decode_utf8(text, 3).length, 0U); // cut off by the end
    EXPECT_EQ(decode_utf8(text, text.size()).length, 0U);
}

} // namespace
} // namespace velkora
