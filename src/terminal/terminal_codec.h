// Packet codec of the terminal protocol, free of sockets: TCP frames and their reassembly, the
// checksum, the read-only requests, the comm-key scrambling, and the decoders of the tables
// (counts, attendance records of 40/49/16/8 bytes, users, packed date-times) the terminal sends.
#pragma once

#include "common/large_pages.h"
#include "terminal/punch_time.h"
#include "terminal/terminal_types.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkora::terminal {

using Bytes = std::span<const std::uint8_t>;

/// An allocator whose vectors leave the elements they add uninitialised: room that a socket or a
/// copy is about to fill is not zero-filled first.
template <class T> struct UninitialisedAllocator : std::allocator<T>
{
    using std::allocator<T>::allocator;
    template <class U> struct rebind
    {
        using other = UninitialisedAllocator<U>;
    };
    [[nodiscard]] T* allocate(std::size_t n)
    {
        T* room = std::allocator<T>::allocate(n);
        prefer_large_pages(room, n * sizeof(T));
        return room;
    }
    template <class U> void construct(U* place) noexcept { ::new (static_cast<void*>(place)) U; }
    template <class U, class... Args> void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

/// Bytes received from a terminal. Resizing it leaves the new bytes unset: write them before
/// they are read.
using ByteBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

/// Command and reply codes this client sends or understands.
namespace code {
inline constexpr std::uint16_t options_read = 11;
inline constexpr std::uint16_t get_free_sizes = 50;
inline constexpr std::uint16_t get_time = 201;
inline constexpr std::uint16_t set_time = 202;
inline constexpr std::uint16_t connect = 1000;
inline constexpr std::uint16_t exit = 1001;
inline constexpr std::uint16_t get_version = 1100;
inline constexpr std::uint16_t auth = 1102;
inline constexpr std::uint16_t free_data = 1502;
inline constexpr std::uint16_t prepare_buffer = 1503;
inline constexpr std::uint16_t read_buffer = 1504;

inline constexpr std::uint16_t reg_event = 500;
inline constexpr std::uint16_t prepare_data = 1500;
inline constexpr std::uint16_t data = 1501;
inline constexpr std::uint16_t ack_ok = 2000;
inline constexpr std::uint16_t ack_error = 2001;
inline constexpr std::uint16_t ack_unauth = 2005;
inline constexpr std::uint16_t ack_unknown = 0xFFFF;
} // namespace code

/// True only for the read-only commands this client may send (connect, auth, sizes, the
/// buffered read, free data, exit, and the reads of an option, the firmware version and the
/// clock). Nothing that clears, disables or sets the terminal.
[[nodiscard]] bool is_allowed_request(std::uint16_t command);

inline constexpr std::size_t prefix_size = 8;
inline constexpr std::size_t header_size = 8;
inline constexpr std::array<std::uint8_t, 4> frame_magic{0x50, 0x50, 0x82, 0x7D};

/// Largest packet (header + data) accepted in one frame. A whole table may come inline in one
/// frame; 64 MiB is over ten times a 100 000-record table of 49-byte records, and a peer that
/// announces more is not a terminal, so its frame is refused before anything is allocated.
inline constexpr std::uint32_t max_packet_size = 64U << 20U;
/// Largest assembled table (buffer descriptor size) the client accepts, for the same reason.
inline constexpr std::uint32_t max_table_size = 64U << 20U;
/// Largest chunk one READ_BUFFER asks for over TCP.
inline constexpr std::uint32_t max_chunk_size = 65472;

/// The Internet checksum over little-endian words of a packet (header + data), with the
/// checksum field (bytes 2..3) counted as zero. Expects at least a whole header.
[[nodiscard]] std::uint16_t packet_checksum(Bytes packet);

/// Appends one request frame (prefix, header, data) to `out`.
/// Throws std::logic_error for a command outside the allow-list: the client cannot build one.
void append_request(std::vector<std::uint8_t>& out, std::uint16_t command, std::uint16_t session,
                    std::uint16_t reply_id, Bytes data = {});

/// The one write request: CMD_SET_TIME with `time` packed, appended to `out`. Kept apart from
/// append_request, whose allow-list stays read-only, so that only the client's set_clock can
/// build it. Throws std::logic_error for a time outside 2000..2099.
void append_set_time_request(std::vector<std::uint8_t>& out, std::uint16_t session,
                             std::uint16_t reply_id, const PunchTime& time);

/// One request frame, as append_request builds it.
[[nodiscard]] std::vector<std::uint8_t> encode_request(std::uint16_t command, std::uint16_t session,
                                                       std::uint16_t reply_id, Bytes data = {});

/// The reply id after `reply_id`: counts up and wraps from 65534 to 0, never using 65535.
[[nodiscard]] std::uint16_t next_reply_id(std::uint16_t reply_id);

/// The 4 data bytes of CMD_AUTH for a comm key, the session id and the tick byte.
[[nodiscard]] std::array<std::uint8_t, 4>
scramble_comm_key(std::uint32_t key, std::uint16_t session, std::uint8_t ticks = 50);

/// The 11 data bytes of PREPARE_BUFFER for the attendance table and for the user table.
[[nodiscard]] std::array<std::uint8_t, 11> attendance_table_request();
[[nodiscard]] std::array<std::uint8_t, 11> user_table_request();
/// The 8 data bytes of READ_BUFFER.
[[nodiscard]] std::array<std::uint8_t, 8> read_buffer_request(std::uint32_t start,
                                                              std::uint32_t length);

/// A received packet. Its data points into the FrameReader's buffer and stays valid until the
/// reader is next written to or asked for the next packet.
struct PacketView
{
    std::uint16_t command = 0;
    std::uint16_t checksum = 0;
    std::uint16_t session = 0;
    std::uint16_t reply_id = 0;
    Bytes data;
    bool checksum_ok = true;
};

/// The header fields of one packet (header + data, at least header_size bytes) and a view of its
/// data; checks its checksum. The one reader of packet headers, for frames and datagrams alike.
[[nodiscard]] PacketView parse_packet(Bytes packet);

/// A frame that cannot be a terminal-protocol frame; the stream cannot be resynchronised.
class MalformedFrame : public TerminalError
{
public:
    enum class Reason
    {
        bad_magic,
        bad_length
    };
    explicit MalformedFrame(Reason reason);
    [[nodiscard]] Reason reason() const { return reason_; }

private:
    Reason reason_;
};

/// A frame longer than the reply awaited may be; refused from its length alone, before its bytes
/// are read. The stream cannot go on after it.
class OversizedFrame : public TerminalError
{
public:
    OversizedFrame(std::uint32_t length, std::uint32_t limit);
    [[nodiscard]] std::uint32_t length() const { return length_; }

private:
    std::uint32_t length_;
};

/// Cuts the received byte stream into packets, whatever way it was split across reads.
/// Each received byte is copied at most twice (read, and once when the buffer is compacted).
/// Room for the rest of a long frame is taken at once, unfilled, so a whole table sent in one
/// frame is read straight into the storage that take_storage can then hand over.
class FrameReader
{
public:
    /// Room for up to `size` more bytes; write them there, then call commit(count).
    [[nodiscard]] std::span<std::uint8_t> prepare(std::size_t size);
    void commit(std::size_t count);
    /// Copies received bytes in (prepare, copy, commit).
    void append(Bytes bytes);

    /// The next complete packet, or nothing when more bytes are needed.
    /// Throws MalformedFrame for a bad magic or a length outside 8..max_packet_size, and
    /// OversizedFrame for a packet longer than the limit.
    [[nodiscard]] std::optional<PacketView> next();

    /// The longest packet (header + data) accepted from now on; max_packet_size at most.
    void set_limit(std::uint32_t max_packet) { limit_ = std::min(max_packet, max_packet_size); }

    /// Bytes still missing from the frame whose prefix has arrived (0 when none has): room for
    /// them taken at once spares a long frame the copies of a buffer that grows step by step.
    [[nodiscard]] std::size_t missing() const;

    /// Bytes received but not yet returned as packets.
    [[nodiscard]] std::size_t pending() const { return end_ - begin_; }
    /// Packets returned so far.
    [[nodiscard]] std::size_t packets_read() const { return packets_read_; }

    /// Hands over the storage that holds the data of the packets next() returned, which stays
    /// where it is, so that a long packet's data needs no copy. The bytes received after them
    /// stay with the reader, in new storage.
    [[nodiscard]] ByteBuffer take_storage();

private:
    ByteBuffer buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t packets_read_ = 0;
    std::uint32_t limit_ = max_packet_size;
};

/// Counts from the CMD_GET_FREE_SIZES reply.
struct TerminalCounts
{
    std::uint32_t users = 0;
    std::uint32_t records = 0;
    std::uint32_t record_capacity = 0; ///< attendance records the terminal can hold
    std::uint32_t records_free = 0;    ///< attendance records it can still take
    std::uint32_t user_capacity = 0;   ///< users the terminal can hold
};

/// Reads the counts; throws TerminalError for fewer than 80 data bytes.
[[nodiscard]] TerminalCounts parse_counts(Bytes data);

/// The data of CMD_OPTIONS_RRQ asking for option `name`: the name and a NUL.
[[nodiscard]] std::vector<std::uint8_t> option_request(std::string_view name);

/// The value in an option reply "name=value\0" for option `name`, or nothing when the reply is
/// for another option, has no '=', or its value is empty or not printable text.
[[nodiscard]] std::optional<std::string> parse_option_reply(Bytes data, std::string_view name);

/// The firmware text of a CMD_GET_VERSION reply (up to the first NUL, outer spaces trimmed), or
/// nothing when it is empty or not printable text.
[[nodiscard]] std::optional<std::string> parse_version_reply(Bytes data);

/// The terminal clock of a CMD_GET_TIME reply (a packed u32), or nothing when it is shorter
/// than 4 bytes or not a real date-time in 2000..2099.
[[nodiscard]] std::optional<PunchTime> parse_time_reply(Bytes data);

/// The table size S of a PREPARE_BUFFER descriptor; throws TerminalError when it is shorter than
/// 5 bytes or S exceeds max_table_size.
[[nodiscard]] std::uint32_t parse_buffer_descriptor(Bytes data);

/// The record bytes of an assembled table (its u32 prefix T, then T bytes). Fewer than 4 bytes
/// is an empty table; T beyond the bytes present throws TerminalError (truncated transfer).
[[nodiscard]] Bytes table_records(Bytes table);

/// The little-endian u32 at `p` (four bytes the caller has checked are there).
[[nodiscard]] std::uint32_t read_u32(const std::uint8_t* p);

/// Date-time packed in a u32 (every month 31 days), decoded by successive division.
[[nodiscard]] PunchTime decode_packed_time(std::uint32_t value);
/// Packs a real date-time of 2000..2099 into the terminal's u32 (every month 31 days).
/// Throws std::logic_error for any other time.
[[nodiscard]] std::uint32_t encode_packed_time(const PunchTime& time);
/// True for a real calendar date-time in 2000..2099.
[[nodiscard]] bool is_valid_punch_time(const PunchTime& time);

/// How the attendance records of a table are laid out.
struct RecordLayout
{
    std::size_t size = 40;         ///< bytes per record: 40, 49 (or another size up to 64), 16, 8
    bool time_at_offset_4 = false; ///< 8-byte records only: the variant with the time at offset 4
};

/// Records a table may hold beyond (or short of) the count read just before it: punches made in
/// between, or a log cleared by someone else.
inline constexpr std::uint32_t record_count_slack = 5;
/// The largest attendance record this client reads (the first 40 bytes of records above 40).
inline constexpr std::size_t max_record_size = 64;
/// The largest user record (72 bytes; older firmware has 28).
inline constexpr std::size_t max_user_record_size = 72;

/// The largest attendance table (size prefix included) a terminal may send after reporting
/// `counts`: its record count, or its capacity when it reports no records, in records of the
/// largest size plus the slack; never more than max_table_size.
[[nodiscard]] std::uint32_t attendance_table_limit(const TerminalCounts& counts);
/// The same for the user table, from the user count.
[[nodiscard]] std::uint32_t user_table_limit(const TerminalCounts& counts);

/// Picks the record layout of `records` (T bytes). The size is a fact of the data: with a count
/// from the terminal, only a size that divides T into that many records, within
/// record_count_slack, is ever taken (the nearest one when two qualify), whatever share of its
/// records then fails to decode; a size above 40 that is not a known one is taken only when it
/// divides T exactly into `count` records that nearly all read. Only without a count (0) is the
/// size chosen from the table alone: 40, 49, 16, 8 in that order, the first whose records nearly
/// all read and whose dates are plausible as a whole (most neither 2000-01-01 nor more than five
/// years from `around`, the terminal's clock). Nothing when no layout fits.
[[nodiscard]] std::optional<RecordLayout> choose_record_layout(Bytes records, std::uint32_t count,
                                                               const PunchTime& around);

/// A user's internal number mapped to the user id text, from the user table.
using UserIds = std::unordered_map<std::uint16_t, std::string>;

/// Decodes a user table (28- or 72-byte records, told apart by the user count).
/// Throws TerminalError("unknown user record format") when neither fits.
[[nodiscard]] UserIds decode_users(Bytes records, std::uint32_t user_count);

/// Decoded attendance, in table order. Corrupt records (impossible dates; for 40/49-byte records
/// also a user id with control characters before its NUL) are skipped and counted. Bytes after
/// the NUL that ends a user id are ignored, and an empty user id is read as empty text.
struct DecodedAttendance
{
    std::vector<AttendanceRecord> records;
    std::size_t skipped = 0;
};

/// Decodes every record of `records` with `layout`. 8-byte records map their internal number
/// through `users` (the decimal number when absent).
[[nodiscard]] DecodedAttendance decode_attendance(Bytes records, RecordLayout layout,
                                                  const UserIds& users = {});

/// Puts the DATA packets of one transfer (a chunk of a buffered read, or an inline table that
/// came in several datagrams) into their place in the table, which was sized once from what the
/// terminal announced. Over a stream the pieces come once and in order. Datagrams may come twice
/// or out of order: where the packets' session field counts them (it holds something other than
/// the session id), each number is placed once and the pieces end up in the order of their
/// numbers; otherwise, or once two different pieces share a number, they are taken in arrival
/// order and only a piece equal to the one before it is dropped as a repeat. A repeat that
/// slips through shows up as too much data, never as a table put together wrongly.
class PieceAssembler
{
public:
    /// `area`: where the transfer's bytes go, exactly as many as announced.
    PieceAssembler(std::span<std::uint8_t> area, std::uint16_t session, bool datagrams);

    enum class Outcome
    {
        placed,
        repeat,  ///< a copy of a piece already placed: dropped
        too_much ///< more bytes than the area holds: the transfer failed
    };
    /// Places one DATA packet's data; `field` is its session field.
    Outcome add(std::uint16_t field, Bytes data);

    [[nodiscard]] std::size_t received() const { return received_; }
    [[nodiscard]] bool complete() const { return received_ == area_.size(); }
    [[nodiscard]] std::size_t pieces() const { return pieces_; }

    /// Puts numbered pieces in the order of their numbers; call once complete. Pieces that came
    /// in order (the usual case) are not moved.
    void finish();

private:
    struct Piece
    {
        std::uint16_t number = 0;
        std::size_t offset = 0;
        std::size_t size = 0;
    };

    [[nodiscard]] bool holds(const Piece& piece, Bytes data) const;

    std::span<std::uint8_t> area_;
    std::uint16_t session_;
    bool datagrams_;
    std::optional<bool> numbered_;
    std::vector<Piece> numbered_pieces_;
    std::optional<Piece> last_;
    std::size_t received_ = 0;
    std::size_t pieces_ = 0;
};

} // namespace velkora::terminal
