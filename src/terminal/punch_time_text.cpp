#include "terminal/punch_time_text.h"

namespace velkora::terminal {

namespace {

// Writes `value` zero-padded to `width` characters, a minus sign counting toward the width.
char* put_field(char* out, int value, int width)
{
    if (width == 2 && value >= 0 && value < 100) {
        out[0] = static_cast<char>('0' + value / 10);
        out[1] = static_cast<char>('0' + value % 10);
        return out + 2;
    }
    if (width == 4 && value >= 0 && value < 10000) {
        out[0] = static_cast<char>('0' + value / 1000);
        out[1] = static_cast<char>('0' + value / 100 % 10);
        out[2] = static_cast<char>('0' + value / 10 % 10);
        out[3] = static_cast<char>('0' + value % 10);
        return out + 4;
    }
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
