#include "terminal/punch_time_text.h"

#include <cstring>

namespace velkora::terminal {

namespace {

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
        // Every real time: its nineteen characters at fixed places.
        char text[] = "0000-00-00 00:00:00";
        const auto put = [&text](std::size_t at, int v) {
            text[at] = static_cast<char>('0' + v / 10);
            text[at + 1] = static_cast<char>('0' + v % 10);
        };
        put(0, time.year / 100);
        put(2, time.year % 100);
        put(5, time.month);
        put(8, time.day);
        put(11, time.hour);
        put(14, time.minute);
        put(17, time.second);
        std::memcpy(out, text, sizeof text - 1);
        return sizeof text - 1;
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
