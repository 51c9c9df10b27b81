/*
 * Derives page texts from the service's records. A log time goes through a small reader of
 * YYYY-MM-DD HH:MM:SS that takes only real calendar dates, and is rewritten as "Mon DD, YYYY •
 * HH:MM:SS"; anything else is shown as the service sent it. The success test drops an optional
 * period prefix and trusts a leading "Status: " code. Without one, it looks for "success" with its
 * -ful and -fully forms, decoding UTF-8 so that a letter of any alphabetic script beside the word
 * breaks it.
 */
#include "main/page_texts.h"

#include "common/utf8.h"
#include "terminal/punch_time.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace velkora {
namespace {

using terminal::PunchTime;

// ---- the code points next to a position ----

// The code point that starts at `pos`; a byte that starts no well-formed sequence reads as one
// byte U+FFFD. Length 0 at the end of the text.
Utf8CodePoint decode_at(std::string_view text, std::size_t pos)
{
    // Past the end it gives a zero-length point with value 0, which ends the white-space loop and
    // counts as no letter in ends_word.
    if (pos >= text.size()) {
        return {};
    }
    const Utf8CodePoint point = decode_utf8(text, pos);
    // Reading a bad byte as a one-byte U+FFFD lets every scan move forward by at least one byte.
    return point.length > 0 ? point : Utf8CodePoint{0xFFFD, 1};
}

// The code point that ends just before `pos`.
char32_t code_point_before(std::string_view text, std::size_t pos)
{
    if (pos == 0) {
        return 0;
    }
    // Steps back over continuation bytes to at most four bytes before pos, the longest a UTF-8
    // sequence can be.
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    const Utf8CodePoint point = decode_at(text, start);
    // When the sequence found there does not end exactly at pos, as with a stray continuation
    // byte, the point before counts as U+FFFD, which is no letter.
    return start + point.length == pos ? point.value : 0xFFFD;
}

// White space as a date reader that follows Unicode's definition sees it.
bool is_white_space(char32_t c)
{
    // Besides tab through carriage return, this takes the separators U+001C to U+001F and the
    // Unicode spaces, so a date written with U+00A0 or U+3000 between its parts still reads.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Letters for the whole-word test: ASCII letters and the letters of the alphabetic scripts;
// punctuation, symbols, digits, white space and emoji are not letters.
bool is_letter(char32_t c)
{
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    // ª, µ and º count as letters, although they sit among Latin-1's symbols.
    if (c == 0xAA || c == 0xB5 || c == 0xBA) {
        return true;
    }
    // The rest of Latin-1 below U+00C0, the multiplication and division signs, and U+FFFD (the
    // mark of a bad byte) never join a word.
    if (c < 0xC0 || c == 0xD7 || c == 0xF7 || c == 0xFFFD) {
        return false;
    }
    // Everything else from U+00C0 up is a letter except general punctuation through the arrows
    // blocks, CJK symbols and punctuation, variation selectors through small form variants, and
    // everything from U+1F000 up, where the emoji lie.
    const bool punctuation_or_symbols = (c >= 0x2000 && c <= 0x2BFF) ||
                                        (c >= 0x3000 && c <= 0x303F) ||
                                        (c >= 0xFE00 && c <= 0xFE6F) || c >= 0x1F000;
    return !punctuation_or_symbols;
}

// ---- the date reader ----

class Reader
{
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // At the end only when every byte was consumed; read_date_time uses this to refuse trailing
    // text.
    [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }

    bool literal(char c)
    {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Exactly `count` digits.
    std::optional<int> fixed_digits(std::size_t count)
    {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // Fails without moving pos_.
            if (!is_digit_at(pos_ + i)) {
                return std::nullopt;
            }
            // count is at most 4 here, so value stays below 10000 and cannot overflow.
            value = value * 10 + (text_[pos_ + i] - '0');
        }
        pos_ += count;
        return value;
    }

    // One or two digits: two when there are two.
    std::optional<int> short_number()
    {
        if (!is_digit_at(pos_)) {
            return std::nullopt;
        }
        // Greedy: "123" reads as 12 and leaves the 3, which the next literal then refuses.
        const std::size_t count = is_digit_at(pos_ + 1) ? 2 : 1;
        return fixed_digits(count);
    }

    // A day may also be written as a space and one digit.
    std::optional<int> day_number()
    {
        // Only a space followed by exactly one digit: "2026-11- 5 08:00:00" reads day 5, while "-
        // 15" is refused, because two digits follow the space and short_number then meets the
        // space.
        if (pos_ + 1 < text_.size() && text_[pos_] == ' ' && is_digit_at(pos_ + 1) &&
            !is_digit_at(pos_ + 2)) {
            ++pos_;
            return fixed_digits(1);
        }
        return short_number();
    }

    bool white_space_run()
    {
        const std::size_t start = pos_;
        // Decodes whole code points, so a multi-byte space such as U+3000 is skipped as one unit.
        for (Utf8CodePoint c = decode_at(text_, pos_); c.length > 0 && is_white_space(c.value);
             c = decode_at(text_, pos_)) {
            pos_ += c.length;
        }
        // At least one white-space character must separate the date from the time.
        return pos_ > start;
    }

private:
    [[nodiscard]] bool is_digit_at(std::size_t at) const
    {
        return at < text_.size() && text_[at] >= '0' && text_[at] <= '9';
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

bool is_leap_year(int year)
{
    // By this rule 2000 and 2024 are leap years and 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // .at is reached only with a month that is_valid has already checked to lie in 1..12.
    return month == 2 && is_leap_year(year) ? 29 : days.at(static_cast<std::size_t>(month - 1));
}

bool is_valid(const PunchTime& t)
{
    // Every field is read from digits, so it is never negative; only the year needs a lower bound,
    // which refuses year 0000.
    return t.year >= 1 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= days_in_month(t.year, t.month) && t.hour <= 23 && t.minute <= 59 &&
           t.second <= 59;
}

// YYYY-MM-DD HH:MM:SS, every field but the year in one or two digits, any run of white
// space between date and time, nothing before or after.
std::optional<PunchTime> read_date_time(std::string_view text)
{
    Reader in(text);
    PunchTime t;
    const auto year = in.fixed_digits(4);
    if (!year || !in.literal('-')) {
        return std::nullopt;
    }
    const auto month = in.short_number();
    if (!month || !in.literal('-')) {
        return std::nullopt;
    }
    const auto day = in.day_number();
    if (!day || !in.white_space_run()) {
        return std::nullopt;
    }
    const auto hour = in.short_number();
    if (!hour || !in.literal(':')) {
        return std::nullopt;
    }
    const auto minute = in.short_number();
    if (!minute || !in.literal(':')) {
        return std::nullopt;
    }
    const auto second = in.short_number();
    if (!second || !in.at_end()) {
        return std::nullopt;
    }
    // "2026-02-29 10:00:00" reads as numbers but fails here, while 2028-02-29 passes.
    t = {*year, *month, *day, *hour, *minute, *second};
    return is_valid(t) ? std::optional<PunchTime>(t) : std::nullopt;
}

std::string two_digits(int value)
{
    // Takes values in 0..99; every field passed here has already passed is_valid.
    return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

std::string format_date_time(const PunchTime& t)
{
    static constexpr std::array<std::string_view, 12> months{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string year = std::to_string(t.year);
    // Pads years below 1000: year 987 becomes "0987".
    year.insert(0, 4 - std::min<std::size_t>(4, year.size()), '0');
    return std::string(months.at(static_cast<std::size_t>(t.month - 1))) + " " + two_digits(t.day) +
           ", " + year + " • " + two_digits(t.hour) + ":" + two_digits(t.minute) + ":" +
           two_digits(t.second);
}

// ---- the success test ----

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_case(std::string_view text, std::size_t pos, std::string_view word)
{
    if (pos + word.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        // Only the text side is lowered; the words compared are lowercase ASCII, so "SUCCESS" and
        // "Success" both match.
        if (lower_ascii(text[pos + i]) != word[i]) {
            return false;
        }
    }
    return true;
}

// The number right after "Status: " at the start, or none.
// The detail of a period's upload starts "Period {day} to {day} | " ahead of the upload's own.
std::string_view without_period(std::string_view response)
{
    constexpr std::string_view period = "Period ";
    constexpr std::string_view sample = "2026-11-10 to 2026-11-17 | ";
    // A text too short for the whole prefix is kept as it is, which also keeps the substr below in
    // range.
    if (!response.starts_with(period) || response.size() < period.size() + sample.size()) {
        return response;
    }
    const std::string_view days = response.substr(period.size(), sample.size());
    // The sample gives only the shape: a digit in it accepts any digit and every other character
    // must match exactly, so "Period 2026-11-10 to 2026-11-17 | Status: 201" leaves "Status: 201".
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const bool digit = sample[i] >= '0' && sample[i] <= '9';
        if (digit ? !(days[i] >= '0' && days[i] <= '9') : days[i] != sample[i]) {
            return response;
        }
    }
    return response.substr(period.size() + sample.size());
}

std::optional<long> leading_status(std::string_view response)
{
    constexpr std::string_view prefix = "Status: ";
    if (!response.starts_with(prefix)) {
        return std::nullopt;
    }
    std::size_t pos = prefix.size();
    long value = 0;
    bool any = false;
    for (; pos < response.size() && response[pos] >= '0' && response[pos] <= '9'; ++pos) {
        any = true;
        // Anything above 999 is no success; stop growing well before overflow.
        value = std::min(value * 10 + (response[pos] - '0'), 100'000L);
    }
    // "Status: " with no digit after it gives no status, so the word test decides.
    return any ? std::optional<long>(value) : std::nullopt;
}

bool ends_word(std::string_view text, std::size_t pos)
{
    // The end of the text also ends a word, since its value 0 is no letter.
    return !is_letter(decode_at(text, pos).value);
}

bool holds_success_word(std::string_view text)
{
    constexpr std::string_view stem = "success";
    // Every occurrence is tried: in "Unsuccessful, then success" the first is preceded by a letter
    // and skipped, and the second matches.
    for (std::size_t pos = 0; pos + stem.size() <= text.size(); ++pos) {
        if (!starts_with_ignoring_case(text, pos, stem) ||
            is_letter(code_point_before(text, pos))) {
            continue;
        }
        const std::size_t end = pos + stem.size();
        // Only these three endings pass, so "successes" and "successor" fail on the letter after
        // the stem.
        if (ends_word(text, end) ||
            (starts_with_ignoring_case(text, end, "ful") && ends_word(text, end + 3)) ||
            (starts_with_ignoring_case(text, end, "fully") && ends_word(text, end + 5))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string device_card_title(const DeviceRecord& device)
{
    return device.type.empty() ? device.name : device.name + " - " + device.type;
}

std::string device_address_line(const DeviceRecord& device)
{
    return "IP: " + device.address.value_or("No IP") +
           "  •  Port: " + device.port_text.value_or(std::to_string(default_terminal_port));
}

std::string log_time_text(std::string_view created_at)
{
    std::string text;
    text.reserve(created_at.size());
    for (const char c : created_at) {
        // "2026-11-15T08:00:01.123Z" becomes "2026-11-15 08:00:01.123", then "2026-11-15 08:00:01"
        // once cut at the dot, and is printed as "Nov 15, 2026 • 08:00:01".
        if (c == 'T') {
            text += ' ';
        } else if (c != 'Z') {
            text += c;
        }
    }
    if (const std::size_t dot = text.find('.'); dot != std::string::npos) {
        text.erase(dot);
    }
    const auto parsed = read_date_time(text);
    // A text that does not read is shown exactly as received, T and Z included.
    return parsed ? format_date_time(*parsed) : std::string(created_at);
}

std::string log_entry_time_text(const Json& entry)
{
    return log_time_text(text_or(entry, "created_at", ""));
}

std::string log_entry_summary(const Json& entry)
{
    return text_or(entry, "logs", "");
}

std::string log_entry_response(const Json& entry)
{
    return text_or(entry, "response", "");
}

bool response_reads_as_success(std::string_view response)
{
    // A leading status decides even when it fails: "Status: 500 success" is no success.
    if (const auto status = leading_status(without_period(response))) {
        return *status >= 200 && *status <= 299;
    }
    // The word is searched in the whole response, period prefix included.
    return holds_success_word(response);
}

} // namespace velkora
