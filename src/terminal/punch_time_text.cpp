#include "terminal/punch_time_text.h"

#include <array>
#include <cstring>

namespace velkora::terminal {

namespace {

// "00", "01", ... "99" one after the other.
constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes `value` zero-padded to `width` characters, a minus sign counting toward the width.
char* put_field(char* out, int value, int width)
{
    // The magnitude in unsigned arithmetic, so that the most negative int has one too.
    const bool negative = value < 0;
    unsigned magnitude =
        negative ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        *out++ = '-';
    }
    for (int pad = width - count - (negative ? 1 : 0); pad > 0; --pad) {
        *out++ = '0';
    }
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

} // namespace

std::size_t write_punch_time(char* out, const PunchTime& time)
{
    const auto two = [](int v) { return v >= 0 && v < 100; };
    if (time.year >= 0 && time.year < 10000 && two(time.month) && two(time.day) && two(time.hour) &&
        two(time.minute) && two(time.second)) {
        // Every real time: its nineteen characters at fixed places, two digits at a time.
        const auto put = [out](std::size_t at, int v) {
            std::memcpy(out + at, &digit_pairs[2 * static_cast<std::size_t>(v)], 2);
        };
        put(0, time.year / 100);
        put(2, time.year % 100);
        put(5, time.month);
        put(8, time.day);
        put(11, time.hour);
        put(14, time.minute);
        put(17, time.second);
        out[4] = out[7] = '-';
        out[10] = ' ';
        out[13] = out[16] = ':';
        return 19;
    }
    char* at = put_field(out, time.year, 4);
    *at++ = '-';
    at = put_field(at, time.month, 2);
    *at++ = '-';
    at = put_field(at, time.day, 2);
    *at++ = ' ';
    at = put_field(at, time.hour, 2);
    *at++ = ':';
    at = put_field(at, time.minute, 2);
    *at++ = ':';
    at = put_field(at, time.second, 2);
    return static_cast<std::size_t>(at - out);
}

std::string punch_time_text(const PunchTime& time)
{
    char text[punch_time_text_room];
    return std::string(text, write_punch_time(text, time));
}

} // namespace velkora::terminal
