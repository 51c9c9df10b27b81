/*
 * Builds terminal-protocol bytes for the simulator: little-endian stores and loads, the
 * ones'-complement checksum, whole frames, the packed date-time, the CMD_AUTH answer, and
 * attendance and user tables. users_of fixes the order of the user list; attendance_records and
 * user_records both number users by their position in it, and with_size_prefix turns either table
 * into what is sent.
 */
#include "simulator_encoding.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace velkora::simulator::wire {

void store16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value / 256);
}

void store32(std::uint8_t* at, std::uint32_t value)
{
    store16(at, static_cast<std::uint16_t>(value % 65536));
    store16(at + 2, static_cast<std::uint16_t>(value / 65536));
}

std::uint16_t load16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] + 256 * at[1]);
}

std::uint32_t load32(const std::uint8_t* at)
{
    return load16(at) + 65536U * load16(at + 2);
}

std::uint16_t checksum_of(const std::uint8_t* packet, std::size_t size)
{
    // Low bytes sit at even offsets and high bytes at odd ones; summing each set apart and
    // joining them gives the same total as adding little-endian words.
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < size; ++i) {
        (i % 2 == 0 ? low : high) += packet[i];
    }
    // Example: bytes 01 02 03 give low 4 and high 2, total 0x0204, checksum 0xFFFF - 0x0204 =
    // 0xFDFB; the loop folds carries back in, so 0x1FFFE becomes 0xFFFF.
    std::uint64_t total = low + high * 256;
    while (total >> 16 != 0) {
        total = (total >> 16) + (total & 0xFFFF);
    }
    return static_cast<std::uint16_t>(0xFFFF - total);
}

void put_frame(std::vector<std::uint8_t>& out, std::uint16_t command, std::uint16_t session,
               std::uint16_t reply_id, const std::uint8_t* data, std::size_t size)
{
    const std::size_t at = out.size();
    // Layout: four prefix bytes, a u32 length of header plus data, then command, checksum, session
    // and reply id as u16 at offsets 8 to 14, and data from 16; `at` keeps offsets relative to
    // this frame when `out` already holds others.
    out.insert(out.end(), {0x50, 0x50, 0x82, 0x7D});
    out.resize(at + 16 + size);
    store32(&out[at + 4], static_cast<std::uint32_t>(8 + size));
    store16(&out[at + 8], command);
    // The checksum field is zero while the sum over header and data is taken, then overwritten at
    // the end.
    store16(&out[at + 10], 0);
    store16(&out[at + 12], session);
    store16(&out[at + 14], reply_id);
    if (size > 0) {
        std::copy(data, data + size, out.begin() + static_cast<std::ptrdiff_t>(at + 16));
    }
    store16(&out[at + 10], checksum_of(&out[at + 8], 8 + size));
}

std::uint32_t pack_time(const PunchTime& t)
{
    if (t.year < 2000 || t.year > 2099) {
        throw std::invalid_argument("the terminal cannot store the year " + std::to_string(t.year));
    }
    // Every month counts as 31 days, so the value is not a plain seconds count: 2001-02-03
    // 04:05:06 gives 13 months, 405 days and 35,006,706. Only the year is checked; the largest,
    // 2099-12-31 23:59:59, gives 3,214,079,999, which fits u32.
    const std::uint32_t months = static_cast<std::uint32_t>((t.year - 2000) * 12 + t.month - 1);
    const std::uint32_t days = months * 31 + static_cast<std::uint32_t>(t.day - 1);
    return days * 86400U + static_cast<std::uint32_t>(t.hour * 3600 + t.minute * 60 + t.second);
}

std::array<std::uint8_t, 4> auth_bytes(std::uint32_t key, std::uint16_t session, std::uint8_t ticks)
{
    std::uint32_t mirrored = 0;
    // Reverses the key's bit order, so key 1 becomes 0x80000000; the session is then added modulo
    // 2^32.
    for (int bit = 0; bit < 32; ++bit) {
        mirrored = (mirrored << 1) | ((key >> bit) & 1U);
    }
    std::uint8_t v[4];
    store32(v, mirrored + session);
    const std::uint8_t salted[4] = {
        static_cast<std::uint8_t>(v[0] ^ 'Z'), static_cast<std::uint8_t>(v[1] ^ 'K'),
        static_cast<std::uint8_t>(v[2] ^ 'S'), static_cast<std::uint8_t>(v[3] ^ 'O')};
    // Out go salted bytes 2, 3 and 1, each XORed with ticks, with ticks itself third.
    return {static_cast<std::uint8_t>(salted[2] ^ ticks),
            static_cast<std::uint8_t>(salted[3] ^ ticks), ticks,
            static_cast<std::uint8_t>(salted[1] ^ ticks)};
}

std::vector<std::string> users_of(const std::vector<Punch>& punches)
{
    std::vector<std::string> users;
    std::unordered_map<std::string, bool> seen;
    for (const Punch& p : punches) {
        if (seen.emplace(p.user_id, true).second) {
            users.push_back(p.user_id);
        }
    }
    return users;
}

namespace {

void put_text(std::uint8_t* at, const std::string& text, std::size_t width)
{
    // No terminator is written: the buffer is zeroed beforehand, and text of `width` bytes or more
    // fills the field with no NUL.
    std::copy_n(text.begin(), std::min(text.size(), width), at);
}

std::uint32_t numeric_id(const std::string& user_id)
{
    // One to nine digits only, so the value is at most 999,999,999 and fits u32; leading zeros are
    // accepted, "007" gives 7.
    if (user_id.empty() || user_id.size() > 9 ||
        !std::all_of(user_id.begin(), user_id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw std::invalid_argument("this record format needs a numeric user id, not '" + user_id +
                                    "'");
    }
    return static_cast<std::uint32_t>(std::stoul(user_id));
}

} // namespace

std::vector<std::uint8_t> attendance_records(const std::vector<Punch>& punches,
                                             const std::vector<std::string>& users,
                                             RecordFormat format, bool time_at_offset_4)
{
    std::unordered_map<std::string, std::uint16_t> number;
    for (std::size_t i = 0; i < users.size(); ++i) {
        // Internal number is position plus one; an id missing from `users` gets 0, which
        // operator[] inserts.
        number[users[i]] = static_cast<std::uint16_t>(i + 1);
    }
    const auto width = static_cast<std::size_t>(format);
    std::vector<std::uint8_t> out(punches.size() * width, 0);
    for (std::size_t i = 0; i < punches.size(); ++i) {
        const Punch& p = punches[i];
        std::uint8_t* r = &out[i * width];
        const auto status = static_cast<std::uint8_t>(p.status);
        const auto state = static_cast<std::uint8_t>(p.state);
        switch (format) {
        case RecordFormat::bytes40:
        // 49-byte records carry the same fields as 40-byte ones; bytes 32 onward stay zero.
        case RecordFormat::bytes49:
            store16(r, number[p.user_id]);
            put_text(r + 2, p.user_id, 24);
            r[26] = status;
            store32(r + 27, pack_time(p.time));
            r[31] = state;
            break;
        case RecordFormat::bytes16:
            store32(r, numeric_id(p.user_id));
            store32(r + 4, pack_time(p.time));
            r[8] = status;
            r[9] = state;
            break;
        case RecordFormat::bytes8:
            store16(r, number[p.user_id]);
            r[2] = status;
            // Two 8-byte layouts: state at 3 and time at 4, or time at 3 and state at 7.
            if (time_at_offset_4) {
                r[3] = state;
                store32(r + 4, pack_time(p.time));
            } else {
                store32(r + 3, pack_time(p.time));
                r[7] = state;
            }
            break;
        }
    }
    return out;
}

void put_junk_after_user_ids(std::vector<std::uint8_t>& records, RecordFormat format,
                             std::size_t every)
{
    const auto width = static_cast<std::size_t>(format);
    // Only the 40- and 49-byte formats have a user id field; every 0 leaves the records unchanged.
    if (every == 0 || width < 40) {
        return;
    }
    static constexpr std::uint8_t junk[] = {'Z', 0x01, 0xFF, '7'};
    // Steps every * width bytes, so every 2 touches records 0, 2, 4 and so on.
    for (std::size_t at = 0; at + width <= records.size(); at += every * width) {
        std::uint8_t* field = &records[at + 2];
        // id is the offset of the first NUL, or 24 when there is none; filling starts one past it,
        // so "1001" keeps its NUL at 4 and gets junk in bytes 5 to 23.
        const std::size_t id = static_cast<std::size_t>(std::find(field, field + 24, 0) - field);
        for (std::size_t i = id + 1, j = 0; i < 24; ++i, ++j) {
            field[i] = junk[j % sizeof junk];
        }
    }
}

std::vector<std::uint8_t> user_records(const std::vector<std::string>& users, int record_size)
{
    const auto width = static_cast<std::size_t>(record_size);
    std::vector<std::uint8_t> out(users.size() * width, 0);
    for (std::size_t i = 0; i < users.size(); ++i) {
        std::uint8_t* r = &out[i * width];
        const std::string name = "User " + std::to_string(i + 1);
        store16(r, static_cast<std::uint16_t>(i + 1));
        // 72-byte records hold number, name, a 1 at byte 39 and the id as text; the other size
        // holds the name in 8 bytes and the id as a number, so ids must be numeric and "User 100"
        // onward fills the name with no NUL.
        if (record_size == 72) {
            put_text(r + 11, name, 24);
            r[39] = 1;
            put_text(r + 48, users[i], 24);
        } else {
            put_text(r + 8, name, 8);
            store32(r + 24, numeric_id(users[i]));
        }
    }
    return out;
}

std::vector<std::uint8_t> with_size_prefix(const std::vector<std::uint8_t>& records)
{
    std::vector<std::uint8_t> table(4 + records.size());
    // The prefix holds the byte count, not the record count.
    store32(table.data(), static_cast<std::uint32_t>(records.size()));
    std::copy(records.begin(), records.end(), table.begin() + 4);
    return table;
}

} // namespace velkora::simulator::wire
