#include "terminal/terminal_codec.h"

#include "common/utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace velkora::terminal {

namespace {

std::uint16_t read_u16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8U));
}

void put_u16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xFFU);
    p[1] = static_cast<std::uint8_t>(v >> 8U);
}

void put_u32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>((v >> (8U * static_cast<unsigned>(i))) & 0xFFU);
    }
}

// Appends `text` as UTF-8, each byte that does not start a well-formed sequence becoming U+FFFD.
void append_utf8_lossy(std::string& out, const std::uint8_t* text, std::size_t size)
{
    append_valid_utf8(out, std::string_view(reinterpret_cast<const char*>(text), size));
}

// Puts the `size` bytes of `text` into `out` as UTF-8 (see append_utf8_lossy); `ascii` tells
// that none of them is above 0x7F, so they go in as they are.
void assign_text(std::string& out, const std::uint8_t* text, std::size_t size, bool ascii)
{
    if (ascii) {
        out.assign(reinterpret_cast<const char*>(text), size);
        return;
    }
    out.clear();
    append_utf8_lossy(out, text, size);
}

// The text of a NUL-padded field: the bytes before the first NUL, or all of them.
std::string field_text(const std::uint8_t* field, std::size_t width)
{
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(field, 0, width));
    const std::size_t size = nul == nullptr ? width : static_cast<std::size_t>(nul - field);
    std::string text;
    assign_text(text, field, size,
                std::all_of(field, field + size, [](std::uint8_t c) { return c < 0x80; }));
    return text;
}

// The user id in a 24-byte field: its length, the bytes before the first NUL (all 24 without
// one), and whether they are all ASCII; nothing when a control character comes first. Firmware
// leaves stray bytes after the NUL; they are no part of the id.
struct UserIdField
{
    std::size_t length = 0;
    bool ascii = true;
};

std::optional<UserIdField> user_id_field(const std::uint8_t* field)
{
    UserIdField id;
    while (id.length < 24 && field[id.length] != 0) {
        const std::uint8_t c = field[id.length];
        if (c < 0x20 || c == 0x7F) {
            return std::nullopt;
        }
        id.ascii &= c < 0x80;
        ++id.length;
    }
    return id;
}

bool is_valid_packed_time(std::uint32_t value)
{
    return is_valid_punch_time(decode_packed_time(value));
}

std::uint32_t packed_time_of(const std::uint8_t* r, RecordLayout layout)
{
    if (layout.size >= 40) {
        return read_u32(r + 27);
    }
    if (layout.size == 16) {
        return read_u32(r + 4);
    }
    return read_u32(r + (layout.time_at_offset_4 ? 4 : 3));
}

// Whether one record reads as a punch: a real date and, for 40-byte records and longer, a user id
// of printable text (empty where `empty_id_reads`).
bool record_reads(const std::uint8_t* r, RecordLayout layout, bool empty_id_reads)
{
    if (layout.size >= 40) {
        const auto id = user_id_field(r + 2);
        if (!id || (id->length == 0 && !empty_id_reads)) {
            return false;
        }
    }
    return is_valid_packed_time(packed_time_of(r, layout));
}

// Records of `records` that do not read with `layout`, counting up to `enough` and no further.
std::size_t unreadable_records(Bytes records, RecordLayout layout, bool empty_id_reads,
                               std::size_t enough)
{
    const std::size_t count = records.size() / layout.size;
    std::size_t bad = 0;
    for (std::size_t i = 0; i < count && bad < enough; ++i) {
        bad += record_reads(records.data() + i * layout.size, layout, empty_id_reads) ? 0 : 1;
    }
    return bad;
}

// Bad records a layout may show and still be taken without a count: 1 %, none in small tables.
std::size_t tolerated_bad(std::size_t count)
{
    return count < 100 ? 0 : count / 100;
}

bool nearly_all_read(Bytes records, RecordLayout layout)
{
    const std::size_t allowed = tolerated_bad(records.size() / layout.size);
    return unreadable_records(records, layout, false, allowed + 1) <= allowed;
}

// 8-byte records: the variant with the time at offset 4 where more of its times are real dates.
RecordLayout eight_byte_layout(Bytes records)
{
    const std::size_t all = records.size() / 8;
    const std::size_t standard_bad = unreadable_records(records, RecordLayout{8, false}, true, all);
    const std::size_t variant_bad = unreadable_records(records, RecordLayout{8, true}, true, all);
    return RecordLayout{8, variant_bad < standard_bad};
}

RecordLayout layout_of_size(Bytes records, std::size_t size)
{
    return size == 8 ? eight_byte_layout(records) : RecordLayout{size, false};
}

// Whether the dates of a layout look like a terminal's punches as a whole: most of them neither
// 2000-01-01 (the zero of the packed form) nor more than five years from the terminal's clock.
bool dates_plausible(Bytes records, RecordLayout layout, const PunchTime& around)
{
    constexpr int years_apart = 5;
    const std::size_t count = records.size() / layout.size;
    std::size_t zero_day = 0;
    std::size_t far = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const PunchTime t =
            decode_packed_time(packed_time_of(records.data() + i * layout.size, layout));
        zero_day += t.year == 2000 && t.month == 1 && t.day == 1 ? 1 : 0;
        far += t.year < around.year - years_apart || t.year > around.year + years_apart ? 1 : 0;
    }
    return zero_day * 2 <= count && far * 2 <= count;
}

constexpr std::array<std::size_t, 4> known_record_sizes{40, 49, 16, 8};

std::uint64_t distance(std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : b - a;
}

// The known size that divides the table into the terminal's count of records, within the slack;
// the nearest when several do, the one whose records read best when two are as near.
std::optional<RecordLayout> layout_from_count(Bytes records, std::uint32_t count)
{
    // Known sizes ordered by how near their record count comes to the terminal's.
    std::vector<std::pair<std::uint64_t, std::size_t>> near;
    for (const std::size_t size : known_record_sizes) {
        if (records.size() % size == 0) {
            const std::uint64_t off = distance(records.size() / size, count);
            if (off <= record_count_slack) {
                near.emplace_back(off, size);
            }
        }
    }
    std::sort(near.begin(), near.end());
    std::optional<RecordLayout> best;
    if (!near.empty()) {
        best = layout_of_size(records, near[0].second);
    }
    // Two sizes as near as each other (a rare table): the one whose records read better.
    if (near.size() > 1 && near[1].first == near[0].first) {
        const RecordLayout other = layout_of_size(records, near[1].second);
        if (unreadable_records(records, other, true, records.size()) <
            unreadable_records(records, *best, true, records.size())) {
            best = other;
        }
    }
    if (best) {
        return best;
    }
    // A longer record than the known ones, read by its first 40 bytes: only when it divides
    // the table exactly into the count and nearly every record reads.
    if (records.size() % count == 0) {
        const std::size_t size = records.size() / count;
        if (size > 40 && size <= max_record_size && nearly_all_read(records, RecordLayout{size})) {
            return RecordLayout{size, false};
        }
    }
    return std::nullopt;
}

std::optional<RecordLayout> layout_from_table(Bytes records, const PunchTime& around)
{
    for (const std::size_t size : known_record_sizes) {
        if (records.size() % size != 0) {
            continue;
        }
        const RecordLayout layout = layout_of_size(records, size);
        if (nearly_all_read(records, layout) && dates_plausible(records, layout, around)) {
            return layout;
        }
    }
    return std::nullopt;
}

std::uint32_t table_limit(std::uint64_t records, std::size_t record_size)
{
    const std::uint64_t limit = 4 + (records + record_count_slack) * record_size;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, max_table_size));
}

} // namespace

std::uint32_t read_u32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8U) |
           (static_cast<std::uint32_t>(p[2]) << 16U) | (static_cast<std::uint32_t>(p[3]) << 24U);
}

bool is_allowed_request(std::uint16_t command)
{
    switch (command) {
    case code::connect:
    case code::auth:
    case code::get_free_sizes:
    case code::prepare_buffer:
    case code::read_buffer:
    case code::free_data:
    case code::exit:
    case code::options_read:
    case code::get_version:
    case code::get_time:
        return true;
    default:
        return false;
    }
}

std::uint16_t packet_checksum(Bytes packet)
{
    // Every received byte passes through here. Four words at a time: each 64-bit load adds two
    // words to each of two 32-bit lanes; a block of 2^14 loads adds at most 2^14 * 2 * 0xFFFF
    // to a lane, which stays below 2^32, and is then added to the whole sum.
    constexpr std::uint64_t low_words = 0x0000FFFF0000FFFFULL;
    // The four little-endian words at `at`, as two sums of two in the lanes.
    const auto word_pairs = [](const std::uint8_t* at) {
        std::uint64_t x = 0;
        std::memcpy(&x, at, sizeof x);
        if constexpr (std::endian::native == std::endian::big) {
            x = ((x & 0x00FF00FF00FF00FFULL) << 8U) | ((x >> 8U) & 0x00FF00FF00FF00FFULL);
        }
        return (x & low_words) + ((x >> 16U) & low_words);
    };
    constexpr std::size_t block = std::size_t{8} << 14U;
    const std::uint8_t* p = packet.data();
    const std::size_t size = packet.size();
    std::uint64_t sum = 0;
    std::size_t at = 0;
    while (size - at >= 8) {
        const std::size_t end = at + std::min(block, (size - at) & ~std::size_t{7});
        std::uint64_t lanes = 0;
        for (; at < end; at += 8) {
            lanes += word_pairs(p + at);
        }
        sum += (lanes & 0xFFFFFFFFU) + (lanes >> 32U);
    }
    for (; at + 1 < size; at += 2) {
        sum += read_u16(p + at);
    }
    if (at < size) {
        sum += p[at];
    }
    // The checksum field counts as zero.
    if (size >= 4) {
        sum -= read_u16(p + 2);
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFFU) + (sum >> 16U);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFFU);
}

namespace {

void append_frame(std::vector<std::uint8_t>& out, std::uint16_t command, std::uint16_t session,
                  std::uint16_t reply_id, Bytes data)
{
    const std::size_t start = out.size();
    out.resize(start + prefix_size + header_size + data.size());
    std::uint8_t* frame = out.data() + start;
    std::copy(frame_magic.begin(), frame_magic.end(), frame);
    put_u32(frame + 4, static_cast<std::uint32_t>(header_size + data.size()));
    std::uint8_t* packet = frame + prefix_size;
    put_u16(packet, command);
    put_u16(packet + 2, 0);
    put_u16(packet + 4, session);
    put_u16(packet + 6, reply_id);
    std::copy(data.begin(), data.end(), packet + header_size);
    put_u16(packet + 2, packet_checksum(Bytes(packet, header_size + data.size())));
}

} // namespace

void append_request(std::vector<std::uint8_t>& out, std::uint16_t command, std::uint16_t session,
                    std::uint16_t reply_id, Bytes data)
{
    if (!is_allowed_request(command)) {
        throw std::logic_error("the terminal client never sends command " +
                               std::to_string(command));
    }
    append_frame(out, command, session, reply_id, data);
}

void append_set_time_request(std::vector<std::uint8_t>& out, std::uint16_t session,
                             std::uint16_t reply_id, const PunchTime& time)
{
    std::array<std::uint8_t, 4> packed{};
    put_u32(packed.data(), encode_packed_time(time));
    append_frame(out, code::set_time, session, reply_id, packed);
}

std::vector<std::uint8_t> encode_request(std::uint16_t command, std::uint16_t session,
                                         std::uint16_t reply_id, Bytes data)
{
    std::vector<std::uint8_t> frame;
    append_request(frame, command, session, reply_id, data);
    return frame;
}

std::uint16_t next_reply_id(std::uint16_t reply_id)
{
    return reply_id >= 65534 ? 0 : static_cast<std::uint16_t>(reply_id + 1);
}

std::array<std::uint8_t, 4> scramble_comm_key(std::uint32_t key, std::uint16_t session,
                                              std::uint8_t ticks)
{
    std::uint32_t reversed = 0;
    for (unsigned i = 0; i < 32; ++i) {
        if ((key >> i) & 1U) {
            reversed |= 1U << (31U - i);
        }
    }
    const std::uint32_t value = reversed + session;
    std::array<std::uint8_t, 4> b{};
    put_u32(b.data(), value);
    b[0] ^= 'Z';
    b[1] ^= 'K';
    b[2] ^= 'S';
    b[3] ^= 'O';
    // The 16-bit halves swap, then every byte but the third is masked with the tick byte,
    // which itself takes the third place.
    return {static_cast<std::uint8_t>(b[2] ^ ticks), static_cast<std::uint8_t>(b[3] ^ ticks), ticks,
            static_cast<std::uint8_t>(b[1] ^ ticks)};
}

std::array<std::uint8_t, 11> attendance_table_request()
{
    return {0x01, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

std::array<std::uint8_t, 11> user_table_request()
{
    return {0x01, 0x09, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

std::array<std::uint8_t, 8> read_buffer_request(std::uint32_t start, std::uint32_t length)
{
    std::array<std::uint8_t, 8> data{};
    put_u32(data.data(), start);
    put_u32(data.data() + 4, length);
    return data;
}

PacketView parse_packet(Bytes packet)
{
    const std::uint8_t* p = packet.data();
    PacketView view;
    view.command = read_u16(p);
    view.checksum = read_u16(p + 2);
    view.session = read_u16(p + 4);
    view.reply_id = read_u16(p + 6);
    view.data = packet.subspan(header_size);
    view.checksum_ok = packet_checksum(packet) == view.checksum;
    return view;
}

MalformedFrame::MalformedFrame(Reason reason)
    : TerminalError(reason == Reason::bad_magic ? "malformed frame from the terminal: bad magic"
                                                : "malformed frame from the terminal: bad length"),
      reason_(reason)
{
}

OversizedFrame::OversizedFrame(std::uint32_t length, std::uint32_t limit)
    : TerminalError("the terminal sent a frame of " + std::to_string(length) +
                    " bytes where at most " + std::to_string(limit) + " fit"),
      length_(length)
{
}

std::span<std::uint8_t> FrameReader::prepare(std::size_t size)
{
    if (buffer_.size() - end_ < size && begin_ > 0) {
        // Compact only after whole packets were taken out, so each byte moves at most once.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < size) {
        // Room for the rest of a long frame is taken as asked; for reads, the buffer doubles.
        buffer_.resize(size >= buffer_.size() ? end_ + size
                                              : std::max(end_ + size, buffer_.size() * 2));
    }
    return {buffer_.data() + end_, size};
}

std::size_t FrameReader::missing() const
{
    const std::size_t available = end_ - begin_;
    if (available < prefix_size) {
        return 0;
    }
    const std::uint32_t length = read_u32(buffer_.data() + begin_ + 4);
    if (length > limit_ || prefix_size + std::size_t{length} <= available) {
        return 0;
    }
    return prefix_size + length - available;
}

void FrameReader::commit(std::size_t count)
{
    end_ += std::min(count, buffer_.size() - end_);
}

void FrameReader::append(Bytes bytes)
{
    const auto room = prepare(bytes.size());
    std::copy(bytes.begin(), bytes.end(), room.begin());
    commit(bytes.size());
}

ByteBuffer FrameReader::take_storage()
{
    ByteBuffer taken = std::move(buffer_);
    buffer_ = ByteBuffer(end_ - begin_);
    std::copy(taken.begin() + static_cast<std::ptrdiff_t>(begin_),
              taken.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
    return taken;
}

std::optional<PacketView> FrameReader::next()
{
    const std::size_t available = end_ - begin_;
    const std::uint8_t* frame = buffer_.data() + begin_;
    // The magic is checked as soon as its bytes are in, so a foreign stream fails early.
    const std::size_t magic_bytes = std::min(available, frame_magic.size());
    if (!std::equal(frame, frame + magic_bytes, frame_magic.begin())) {
        throw MalformedFrame(MalformedFrame::Reason::bad_magic);
    }
    if (available < prefix_size) {
        return std::nullopt;
    }
    const std::uint32_t length = read_u32(frame + 4);
    if (length < header_size || length > max_packet_size) {
        throw MalformedFrame(MalformedFrame::Reason::bad_length);
    }
    if (length > limit_) {
        throw OversizedFrame(length, limit_);
    }
    if (available - prefix_size < length) {
        return std::nullopt;
    }
    const PacketView view = parse_packet(Bytes(frame + prefix_size, length));
    begin_ += prefix_size + length;
    if (begin_ == end_) {
        begin_ = end_ = 0;
    }
    ++packets_read_;
    return view;
}

TerminalCounts parse_counts(Bytes data)
{
    if (data.size() < 80) {
        throw TerminalError("the terminal's record counts are too short (" +
                            std::to_string(data.size()) + " bytes)");
    }
    return TerminalCounts{read_u32(data.data() + 16), read_u32(data.data() + 32),
                          read_u32(data.data() + 64), read_u32(data.data() + 76),
                          read_u32(data.data() + 60)};
}

namespace {

// The text before the first NUL, when every byte of it is printable ASCII.
std::optional<std::string> printable_text(Bytes data)
{
    std::string text;
    for (const std::uint8_t byte : data) {
        if (byte == 0) {
            break;
        }
        if (byte < 0x20 || byte > 0x7E) {
            return std::nullopt;
        }
        text.push_back(static_cast<char>(byte));
    }
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::nullopt;
    }
    text.erase(0, first);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

} // namespace

std::vector<std::uint8_t> option_request(std::string_view name)
{
    std::vector<std::uint8_t> data(name.begin(), name.end());
    data.push_back(0);
    return data;
}

std::optional<std::string> parse_option_reply(Bytes data, std::string_view name)
{
    const auto text = printable_text(data);
    if (!text || text->size() <= name.size() || text->compare(0, name.size(), name) != 0 ||
        (*text)[name.size()] != '=') {
        return std::nullopt;
    }
    return printable_text(data.subspan(name.size() + 1));
}

std::optional<std::string> parse_version_reply(Bytes data)
{
    return printable_text(data);
}

std::optional<PunchTime> parse_time_reply(Bytes data)
{
    if (data.size() < 4) {
        return std::nullopt;
    }
    const PunchTime time = decode_packed_time(read_u32(data.data()));
    if (!is_valid_punch_time(time)) {
        return std::nullopt;
    }
    return time;
}

std::uint32_t parse_buffer_descriptor(Bytes data)
{
    if (data.size() < 5) {
        throw TerminalError("the terminal's transfer description is too short");
    }
    const std::uint32_t size = read_u32(data.data() + 1);
    if (size > max_table_size) {
        throw TerminalError("the terminal announced a table of " + std::to_string(size) +
                            " bytes, more than the " + std::to_string(max_table_size) +
                            " bytes a terminal can hold");
    }
    return size;
}

Bytes table_records(Bytes table)
{
    if (table.size() < 4) {
        return {};
    }
    const std::uint32_t size = read_u32(table.data());
    if (size > table.size() - 4) {
        throw TerminalError("the terminal's table is truncated: " + std::to_string(size) +
                            " record bytes announced, " + std::to_string(table.size() - 4) +
                            " received");
    }
    return table.subspan(4, size);
}

std::uint32_t encode_packed_time(const PunchTime& t)
{
    if (!is_valid_punch_time(t)) {
        throw std::logic_error("the terminal's clock cannot be set to year " +
                               std::to_string(t.year));
    }
    const auto months = static_cast<std::uint32_t>((t.year - 2000) * 12 + (t.month - 1));
    const auto days = months * 31U + static_cast<std::uint32_t>(t.day - 1);
    return days * 86400U + static_cast<std::uint32_t>(t.hour * 3600 + t.minute * 60 + t.second);
}

PunchTime decode_packed_time(std::uint32_t value)
{
    PunchTime t;
    t.second = static_cast<int>(value % 60);
    value /= 60;
    t.minute = static_cast<int>(value % 60);
    value /= 60;
    t.hour = static_cast<int>(value % 24);
    value /= 24;
    t.day = static_cast<int>(value % 31) + 1;
    value /= 31;
    t.month = static_cast<int>(value % 12) + 1;
    value /= 12;
    t.year = 2000 + static_cast<int>(value);
    return t;
}

bool is_valid_punch_time(const PunchTime& t)
{
    static constexpr std::array<int, 12> month_days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 2000 || t.year > 2099 || t.month < 1 || t.month > 12 || t.day < 1) {
        return false;
    }
    const bool leap = t.year % 4 == 0 && (t.year % 100 != 0 || t.year % 400 == 0);
    const int days =
        month_days[static_cast<std::size_t>(t.month - 1)] + (t.month == 2 && leap ? 1 : 0);
    return t.day <= days && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
           t.second >= 0 && t.second < 60;
}

std::optional<RecordLayout> choose_record_layout(Bytes records, std::uint32_t count,
                                                 const PunchTime& around)
{
    if (records.empty()) {
        return RecordLayout{};
    }
    return count > 0 ? layout_from_count(records, count) : layout_from_table(records, around);
}

std::uint32_t attendance_table_limit(const TerminalCounts& counts)
{
    const std::uint32_t records = counts.records > 0 ? counts.records : counts.record_capacity;
    return records > 0 ? table_limit(records, max_record_size) : max_table_size;
}

std::uint32_t user_table_limit(const TerminalCounts& counts)
{
    const std::uint32_t users = counts.users > 0 ? counts.users : counts.user_capacity;
    return users > 0 ? table_limit(users, max_user_record_size) : max_table_size;
}

UserIds decode_users(Bytes records, std::uint32_t user_count)
{
    std::size_t size = 0;
    if (user_count > 0 && records.size() % user_count == 0 &&
        (records.size() / user_count == 72 || records.size() / user_count == 28)) {
        size = records.size() / user_count;
    } else if (records.size() % 72 == 0) {
        size = 72;
    } else if (records.size() % 28 == 0) {
        size = 28;
    } else {
        throw TerminalError("unknown user record format");
    }
    UserIds users;
    for (std::size_t offset = 0; offset + size <= records.size(); offset += size) {
        const std::uint8_t* r = records.data() + offset;
        users[read_u16(r)] = size == 72 ? field_text(r + 48, 24) : std::to_string(read_u32(r + 24));
    }
    return users;
}

namespace {

// Decodes one record; false for a corrupt one (a date that cannot be, or for 40/49-byte records
// control characters in the user id).
// Decodes one record into `record`, straight from the table's bytes; false for a corrupt one
// (a date that cannot be, or for 40/49-byte records control characters in the user id), which
// is left before its user id is read.
bool decode_record(const std::uint8_t* r, RecordLayout layout, const UserIds& users,
                   AttendanceRecord& record)
{
    record.time = decode_packed_time(packed_time_of(r, layout));
    if (!is_valid_punch_time(record.time)) {
        return false;
    }
    if (layout.size >= 40) {
        const auto id = user_id_field(r + 2);
        if (!id) {
            return false;
        }
        assign_text(record.user_id, r + 2, id->length, id->ascii);
        record.status = r[26];
        record.state = r[31];
    } else if (layout.size == 16) {
        record.user_id = std::to_string(read_u32(r));
        record.status = r[8];
        record.state = r[9];
    } else {
        const std::uint16_t uid = read_u16(r);
        const auto user = users.find(uid);
        record.user_id = user != users.end() ? user->second : std::to_string(uid);
        record.status = r[2];
        record.state = layout.time_at_offset_4 ? r[3] : r[7];
    }
    return true;
}

} // namespace

DecodedAttendance decode_attendance(Bytes records, RecordLayout layout, const UserIds& users)
{
    DecodedAttendance out;
    const std::size_t count = records.size() / layout.size;
    out.records.reserve(count);
    prefer_large_pages(out.records.data(), count * sizeof(AttendanceRecord));
    for (std::size_t i = 0; i < count; ++i) {
        // Each record is decoded into its place at the end of the list, which a corrupt one
        // leaves again.
        AttendanceRecord& record = out.records.emplace_back();
        if (!decode_record(records.data() + i * layout.size, layout, users, record)) {
            out.records.pop_back();
            ++out.skipped;
        }
    }
    return out;
}

PieceAssembler::PieceAssembler(std::span<std::uint8_t> area, std::uint16_t session, bool datagrams)
    : area_(area), session_(session), datagrams_(datagrams)
{
}

bool PieceAssembler::holds(const Piece& piece, Bytes data) const
{
    return piece.size == data.size() &&
           std::equal(data.begin(), data.end(),
                      area_.begin() + static_cast<std::ptrdiff_t>(piece.offset));
}

PieceAssembler::Outcome PieceAssembler::add(std::uint16_t field, Bytes data)
{
    if (datagrams_) {
        if (!numbered_) {
            numbered_ = field != session_;
        }
        if (*numbered_) {
            const auto same = std::find_if(numbered_pieces_.begin(), numbered_pieces_.end(),
                                           [&](const Piece& p) { return p.number == field; });
            if (same != numbered_pieces_.end() && holds(*same, data)) {
                return Outcome::repeat;
            }
            if (same != numbered_pieces_.end() || field > area_.size()) {
                // The field counts nothing after all: the pieces stay in arrival order.
                numbered_ = false;
                numbered_pieces_.clear();
            }
        }
        if (!*numbered_ && last_ && holds(*last_, data)) {
            return Outcome::repeat;
        }
    }
    if (data.size() > area_.size() - received_) {
        return Outcome::too_much;
    }
    const Piece piece{field, received_, data.size()};
    std::copy(data.begin(), data.end(), area_.begin() + static_cast<std::ptrdiff_t>(received_));
    received_ += data.size();
    ++pieces_;
    last_ = piece;
    if (datagrams_ && *numbered_) {
        numbered_pieces_.push_back(piece);
    }
    return Outcome::placed;
}

void PieceAssembler::finish()
{
    const auto by_number = [](const Piece& a, const Piece& b) { return a.number < b.number; };
    if (std::is_sorted(numbered_pieces_.begin(), numbered_pieces_.end(), by_number)) {
        return;
    }
    const std::vector<std::uint8_t> arrived(area_.begin(),
                                            area_.begin() + static_cast<std::ptrdiff_t>(received_));
    std::stable_sort(numbered_pieces_.begin(), numbered_pieces_.end(), by_number);
    auto out = area_.begin();
    for (const Piece& p : numbered_pieces_) {
        const auto begin = arrived.begin() + static_cast<std::ptrdiff_t>(p.offset);
        out = std::copy(begin, begin + static_cast<std::ptrdiff_t>(p.size), out);
    }
}

} // namespace velkora::terminal
