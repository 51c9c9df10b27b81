/*
 * Answers each request of one terminal session by appending frames to the connection's output
 * buffer, with the fault plan shaping what goes out. handle logs the command and counts the
 * session under the shared mutex. It then checks for a stall, a flood and missing authentication
 * before passing the request to one private handler per command. Every handler ends in reply or
 * frame, and both hand each frame to the plan's put. prepare_buffer either sends a table inline or
 * keeps it in buffer_ behind a descriptor, and read_buffer later serves ranges of buffer_ as DATA
 * fragments closed by an ACK. The flags stalled_, endless_, flooding_, close_after_write_ and
 * close_now_ tell the connection what to do once the frames are queued.
 */
#include "simulator_replies.h"

#include "simulator_encoding.h"

#include <algorithm>

namespace velkora::simulator::detail {

namespace {

// Data bytes per DATA datagram over UDP, as terminals send them.
constexpr std::size_t datagram_data_size = 1024;

} // namespace

// Without a comm key the session starts authenticated. With stall_at_accept it starts stalled, so
// handle logs every command but answers none of them.
Replies::Replies(std::shared_ptr<Shared> shared, const SessionSetup& setup, FaultPlan& plan,
                 bool udp, Buffer& out)
    : shared_(std::move(shared)), options_(setup.options), plan_(plan), udp_(udp), out_(out),
      session_(setup.session), authenticated_(!setup.options.comm_key.has_value()),
      stalled_(plan.is(FaultKind::stall_at_accept))
{
}

// A session runs from the client's CMD_CONNECT to its CMD_EXIT, or to the connection's end.
// Called with the shared mutex held.
void Replies::count_session(std::uint16_t command)
{
    // Only the first CONNECT opens a session, so a repeated CONNECT changes no count, and an EXIT
    // with no open session does nothing. most_sessions keeps the peak: open_sessions going 1, 2, 1
    // leaves it at 2.
    if (command == wire::cmd::connect && !in_session_) {
        in_session_ = true;
        shared_->most_sessions = std::max(shared_->most_sessions, ++shared_->open_sessions);
    } else if (command == wire::cmd::exit && in_session_) {
        in_session_ = false;
        --shared_->open_sessions;
    }
}

void Replies::end_session()
{
    // Takes the mutex itself because it runs at connection teardown, outside handle. The
    // in_session_ test stops a session already ended by EXIT from being decremented a second time.
    if (in_session_) {
        const std::lock_guard lock(shared_->mutex);
        in_session_ = false;
        --shared_->open_sessions;
    }
}

void Replies::continue_endless()
{
    // Each call appends one DATA frame carrying the fixed event bytes; the connection calls it
    // whenever its queue has drained while endless() holds.
    frame(wire::cmd::data, session_, event_data, sizeof event_data);
}

void Replies::handle(std::uint16_t command, std::uint16_t reply_id, const std::uint8_t* data,
                     std::size_t size)
{
    {
        // Every command is logged, including those that a stalled or unauthenticated session never
        // answers.
        const std::lock_guard lock(shared_->mutex);
        shared_->log.push_back(command);
        count_session(command);
    }
    // A stalled session answers nothing, and the plan is not advanced for it.
    if (stalled_) {
        return;
    }
    reply_id_ = reply_id;
    // The plan is advanced once for each request that is served, before the fault tests below
    // consult it.
    plan_.next_request();
    // With event_flood, CONNECT is still answered normally. Any later request switches the session
    // to flooding, and from then on the connection fills its output with events instead of
    // answers.
    if (is(FaultKind::event_flood) && command != wire::cmd::connect) {
        stalled_ = flooding_ = true;
        return;
    }
    // Before authentication only CONNECT and AUTH are served. EXIT is acknowledged and closes the
    // connection; any other command gets ACK_UNAUTH.
    if (!authenticated_ && command != wire::cmd::connect && command != wire::cmd::auth) {
        reply(command == wire::cmd::exit ? wire::cmd::ack_ok : wire::cmd::ack_unauth);
        close_after_write_ = command == wire::cmd::exit;
        return;
    }
    switch (command) {
    case wire::cmd::connect:
        // While a comm key is set and not yet proven, CONNECT answers ACK_UNAUTH, which calls for
        // an AUTH.
        reply(authenticated_ ? wire::cmd::ack_ok : wire::cmd::ack_unauth);
        break;
    case wire::cmd::auth:
        check_auth(data, size);
        break;
    case wire::cmd::get_free_sizes:
        send_counts();
        break;
    case wire::cmd::options_rrq:
        send_option(data, size);
        break;
    case wire::cmd::get_version:
        send_text_or_error(options_.firmware);
        break;
    case wire::cmd::get_time:
        send_clock();
        break;
    case wire::cmd::set_time:
        set_clock(data, size);
        break;
    case wire::cmd::prepare_buffer:
        prepare_buffer(data, size);
        break;
    case wire::cmd::read_buffer:
        read_buffer(data, size);
        break;
    case wire::cmd::free_data:
        // Dropping both buffers makes any later READ_BUFFER fail until PREPARE_BUFFER runs again.
        buffer_.reset();
        forged_.reset();
        reply(wire::cmd::ack_ok);
        break;
    case wire::cmd::exit:
        reply(wire::cmd::ack_ok);
        close_after_write_ = true;
        break;
    default:
        reply(wire::cmd::ack_unknown);
        break;
    }
}

void Replies::check_auth(const std::uint8_t* data, std::size_t size)
{
    // With no comm key any AUTH succeeds. Otherwise the payload must be exactly four bytes and
    // equal wire::auth_bytes for the key, the session id and the payload's own third byte.
    bool good = !options_.comm_key.has_value();
    if (!good && size == 4) {
        const auto expected = wire::auth_bytes(*options_.comm_key, session_, data[2]);
        good = std::equal(expected.begin(), expected.end(), data);
    }
    // A failed AUTH never withdraws an earlier success.
    authenticated_ = authenticated_ || good;
    reply(good ? wire::cmd::ack_ok : wire::cmd::ack_unauth);
}

void Replies::send_counts()
{
    // Only the reported record count is changed by options; the free space below is computed from
    // the true counts.
    const auto encoded = current_tables(*shared_);
    const std::uint32_t users = encoded->users_count;
    const std::uint32_t actual = encoded->records_count;
    std::uint32_t records = actual;
    // With 5 records, zero reports 0 and one_less reports 4. With 0 records, one_less stays at 0
    // instead of wrapping.
    if (options_.reported_count == ReportedCount::zero) {
        records = 0;
    } else if (options_.reported_count == ReportedCount::one_less && records > 0) {
        --records;
    }
    // The 92-byte block of 32-bit fields stays zero except for the offsets stored below.
    std::uint8_t sizes[92] = {};
    wire::store32(sizes + 16, users);
    wire::store32(sizes + 32, records);
    const std::uint32_t capacities[3] = {3000, 1000, options_.record_capacity};
    wire::store32(sizes + 56, capacities[0]);
    wire::store32(sizes + 60, capacities[1]);
    wire::store32(sizes + 64, capacities[2]);
    wire::store32(sizes + 68, capacities[0]);
    // Free space is capacity minus used, clamped at zero: 1000 user slots holding 1200 users give
    // 0, not a wrapped value.
    wire::store32(sizes + 72, capacities[1] - std::min(capacities[1], users));
    wire::store32(sizes + 76, capacities[2] - std::min(capacities[2], actual));
    reply(wire::cmd::ack_ok, sizes, sizeof sizes);
}

// "~SerialNumber" is the one option the simulator knows; any other name is an error.
void Replies::send_option(const std::uint8_t* data, std::size_t size)
{
    // The name ends at the first NUL, or at the end of the payload if it contains none.
    const std::string name(reinterpret_cast<const char*>(data),
                           std::find(data, data + size, std::uint8_t{0}) - data);
    if (name != "~SerialNumber" || options_.serial_number.empty()) {
        reply(wire::cmd::ack_error);
        return;
    }
    send_text_or_error(name + "=" + options_.serial_number);
}

void Replies::send_text_or_error(const std::string& text)
{
    if (text.empty()) {
        reply(wire::cmd::ack_error);
        return;
    }
    // The text goes out with a trailing NUL, so "abc" is sent as four bytes.
    const std::string with_nul = text + '\0';
    reply(wire::cmd::ack_ok, reinterpret_cast<const std::uint8_t*>(with_nul.data()),
          with_nul.size());
}

void Replies::send_clock()
{
    std::chrono::seconds offset{};
    {
        const std::lock_guard lock(shared_->mutex);
        // The offset is copied under the mutex, and the time is packed after the lock is released.
        offset = shared_->clock_offset;
    }
    std::uint8_t packed[4];
    wire::store32(packed, wire::pack_time(add_seconds(local_now(), offset.count())));
    reply(wire::cmd::ack_ok, packed, sizeof packed);
}

// CMD_SET_TIME: four bytes of packed local time; anything else is refused.
void Replies::set_clock(const std::uint8_t* data, std::size_t size)
{
    // A payload of any size other than four, or one that unpack_time rejects, is refused.
    const auto time = size == 4 ? wire::unpack_time(wire::load32(data)) : std::nullopt;
    if (!time || is(FaultKind::refuse_set_time)) {
        reply(wire::cmd::ack_error);
        return;
    }
    // With ignore_set_time the request is acknowledged but the offset stays unchanged. Otherwise
    // the offset becomes seconds_between the local clock and the requested time, and send_clock
    // adds it back to the local clock.
    if (!is(FaultKind::ignore_set_time)) {
        const std::lock_guard lock(shared_->mutex);
        shared_->clock_offset = std::chrono::seconds(seconds_between(local_now(), *time));
    }
    reply(wire::cmd::ack_ok);
    // With set_time_then_hang this request is answered, and every later one is stalled.
    stalled_ = stalled_ || is(FaultKind::set_time_then_hang);
}

void Replies::prepare_buffer(const std::uint8_t* data, std::size_t size)
{
    // The fields read below lie within the first seven bytes, but any payload shorter than eleven
    // bytes is refused.
    if (size < 11 || is(FaultKind::reject_prepare)) {
        reply(wire::cmd::ack_error);
        return;
    }
    const std::uint16_t inner = wire::load16(data + 1);
    const std::uint32_t table_kind = wire::load32(data + 3);
    const auto encoded = current_tables(*shared_);
    std::shared_ptr<const Buffer> table;
    // A forged table left from an earlier PREPARE_BUFFER is dropped, so forged data only
    // accompanies the read it was made for.
    forged_.reset();
    // Code 13 selects the attendance table, possibly shortened. Code 9 with kind 5 selects the
    // users table. Code 7, or 9 with any other kind, gives an empty buffer passed through
    // with_size_prefix. Any other code is refused.
    if (inner == 13) {
        // The aliasing shared_ptr keeps the whole Tables alive while pointing at its attendance
        // buffer, so a later re-encode of the shared tables leaves this transfer intact.
        table = shortened(std::shared_ptr<const Buffer>(encoded, &encoded->attendance));
        if (udp_ && is(FaultKind::forged_data)) {
            forged_ = std::make_shared<const Buffer>(forged_attendance(*shared_));
            // The forged DATA goes out ahead of the real inline or descriptor answer.
            send_forged(0, forged_->size());
        }
    } else if (inner == 9 && table_kind == 5) {
        table = std::shared_ptr<const Buffer>(encoded, &encoded->users);
    } else if (inner == 7 || inner == 9) {
        table = std::make_shared<const Buffer>(wire::with_size_prefix({}));
    } else {
        reply(wire::cmd::ack_error);
        return;
    }
    // Tables up to inline_threshold bytes go out directly as DATA. Larger tables, and any table
    // under huge_table, are kept for READ_BUFFER.
    if (table->size() <= options_.inline_threshold && !is(FaultKind::huge_table)) {
        // Over UDP a large inline table takes several DATA datagrams, the first one starting
        // with the size prefix.
        const std::size_t step = !udp_ ? table->size() : datagram_data_size;
        // The do/while sends one frame even for an empty table. Over UDP a 2500-byte table goes
        // out as 1024, 1024 and 452 bytes; over TCP it goes out in one piece.
        std::size_t at = 0;
        do {
            const std::size_t piece = std::min(step, table->size() - at);
            reply(wire::cmd::data, table->data() + at, piece);
            at += piece;
        } while (at < table->size());
        return;
    }
    // The 13-byte descriptor carries the size twice, at offsets 1 and 5. huge_table announces a
    // size far larger than the real buffer.
    std::uint8_t descriptor[13] = {};
    const auto announced =
        is(FaultKind::huge_table) ? 0xF0000000U : static_cast<std::uint32_t>(table->size());
    wire::store32(descriptor + 1, announced);
    wire::store32(descriptor + 5, announced);
    // buffer_ holds the table until FREE_DATA or the next PREPARE_BUFFER, so changes to the
    // punches do not alter a transfer already under way.
    buffer_ = std::move(table);
    reply(wire::cmd::ack_ok, descriptor, sizeof descriptor);
}

void Replies::read_buffer(const std::uint8_t* data, std::size_t size)
{
    // A read needs an 8-byte payload holding start and length, plus a prepared buffer.
    if (size < 8 || !buffer_) {
        reply(wire::cmd::ack_error);
        return;
    }
    const std::uint32_t start = wire::load32(data);
    const std::uint32_t length = wire::load32(data + 4);
    // The test is written as size minus start so that no sum can overflow; start equal to size
    // with length 0 is accepted.
    if (start > buffer_->size() || length > buffer_->size() - start) {
        reply(wire::cmd::ack_error);
        return;
    }
    // fault_now holds on the read that follows plan_.fault().count fully answered reads, so a
    // count of 2 strikes the third READ_BUFFER.
    const bool fault_now = chunks_answered_ == plan_.fault().count;
    if (is(FaultKind::close_after_chunks) && fault_now) {
        close_now_ = true;
        return;
    }
    // A fragment_size of 0 sends the range as one DATA. Over UDP each fragment is capped at 1024
    // bytes, and a zero step becomes 1024 so the loop can still advance.
    std::size_t step = options_.fragment_size == 0 ? length : options_.fragment_size;
    if (udp_) {
        step = std::min(step == 0 ? datagram_data_size : step, datagram_data_size);
    }
    // A forged slice of the same range goes first, so the client sees another session's data
    // before the real answer.
    send_forged(start, length);
    std::uint8_t announce[8];
    // PREPARE_DATA announces the total length and the configured fragment size, which is 0 when
    // the read is not fragmented.
    wire::store32(announce, length);
    wire::store32(announce + 4, static_cast<std::uint32_t>(options_.fragment_size));
    reply(wire::cmd::prepare_data, announce, sizeof announce);
    // With endless_data nothing follows the announcement; the connection keeps appending event
    // DATA through continue_endless.
    if (is(FaultKind::endless_data)) {
        endless_ = true;
        return;
    }
    // The once faults strike only a single time per connection, guarded by chunk_fault_done_.
    const bool once = (is(FaultKind::stall_chunk_once) || is(FaultKind::short_chunk_once)) &&
                      fault_now && !chunk_fault_done_;
    const bool cut =
        ((is(FaultKind::stall_after_chunks) || is(FaultKind::close_mid_chunk)) && fault_now) ||
        once;
    // A cut read sends only the first half of the range: 1000 bytes stop after 500.
    const std::size_t end = cut ? start + length / 2 : std::size_t{start} + length;
    std::uint16_t fragment = 0;
    // Starting at 0 with length 2500 and step 1024, this sends fragments 0, 1 and 2 of 1024, 1024
    // and 452 bytes.
    for (std::size_t at = start; at < end; at += step, ++fragment) {
        // The session field of each DATA frame is fragment_field when that option is set.
        // Otherwise it is the fragment index when fragment_counter is on, and the session id when
        // it is off.
        const std::uint16_t field =
            options_.fragment_field.value_or(options_.fragment_counter ? fragment : session_);
        frame(wire::cmd::data, field, buffer_->data() + at, std::min(step, end - at));
    }
    if (once) {
        chunk_fault_done_ = true;
        if (is(FaultKind::short_chunk_once)) {
            // short_chunk_once closes the cut read with an ACK anyway. stall_chunk_once sends no
            // ACK but leaves the session unstalled, so later reads are served.
            frame(wire::cmd::ack_ok, options_.fragment_counter ? fragment : session_);
        }
        return;
    }
    // stall_after_chunks and close_mid_chunk stall the session after the half is sent, and
    // close_mid_chunk also closes the connection once that half is written.
    if (cut) {
        stalled_ = true;
        close_after_write_ = is(FaultKind::close_mid_chunk);
        return;
    }
    // The final ACK names the last fragment index, so three fragments give 2; a read with no
    // fragments gives 0.
    const std::uint16_t last = fragment == 0 ? 0 : static_cast<std::uint16_t>(fragment - 1);
    frame(wire::cmd::ack_ok, options_.fragment_counter ? last : session_);
    // Only fully answered reads count toward the fault's count.
    ++chunks_answered_;
}

// The attendance table as this connection sends it: without its first records where a short
// table fault says so.
std::shared_ptr<const Buffer> Replies::shortened(std::shared_ptr<const Buffer> table)
{
    // short_table cuts the table every time. short_table_once cuts it only on the first attendance
    // PREPARE_BUFFER.
    const bool short_now =
        is(FaultKind::short_table) || (is(FaultKind::short_table_once) && !short_table_done_);
    if (!short_now) {
        return table;
    }
    short_table_done_ = true;
    // The 4-byte prefix is stripped, and count times the format's value in bytes is dropped from
    // the front, clamped to the table's size. The prefix is then rebuilt for the rest: count 3
    // with a format value of 40 drops 120 bytes.
    const std::size_t records = table->size() - 4;
    const std::size_t drop =
        std::min(records, plan_.fault().count * static_cast<std::size_t>(options_.format));
    return std::make_shared<const Buffer>(wire::with_size_prefix(
        Buffer(table->begin() + 4 + static_cast<std::ptrdiff_t>(drop), table->end())));
}

// The forged answer that precedes the terminal's own while the attendance table is read, with
// another session's id in its session field.
void Replies::send_forged(std::size_t start, std::size_t length)
{
    // Nothing is sent without a forged table, or when the range starts past its end. The slice is
    // clipped to the forged table's size.
    if (!forged_ || start > forged_->size()) {
        return;
    }
    // XOR with a nonzero constant always yields an id that differs from this session's own.
    const auto other = static_cast<std::uint16_t>(session_ ^ 0x5A5AU);
    frame(wire::cmd::data, other, forged_->data() + start,
          std::min(length, forged_->size() - start));
}

void Replies::reply(std::uint16_t command, const std::uint8_t* data, std::size_t size)
{
    // Every answer sent through reply carries this session's id in its session field.
    frame(command, session_, data, size);
}

// Appends one frame answering the current request, through the fault plan.
void Replies::frame(std::uint16_t command, std::uint16_t session_field, const std::uint8_t* data,
                    std::size_t size)
{
    // The plan writes the frame into out_, and reply_id_ from the current request ties each frame
    // to that request.
    plan_.put(out_, command, session_field, session_, reply_id_, data, size);
}

} // namespace velkora::simulator::detail
