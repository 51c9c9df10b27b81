/*
 * Applies one connection's fault to what it sends. put writes each answer frame, may first add
 * noise, and spoils the frame whose index equals fault.count; the piece size and pause shape TCP
 * writes; datagrams splits a buffer of frames into packets and may drop, repeat or reorder one.
 * Both counters run across the whole connection.
 */
#include "simulator_faults.h"

#include "simulator_encoding.h"

#include <optional>

namespace velkora::simulator::detail {

void FaultPlan::put(Buffer& out, std::uint16_t command, std::uint16_t session_field,
                    std::uint16_t session, std::uint16_t reply_id, const std::uint8_t* data,
                    std::size_t size)
{
    // Noise goes out once per request until next_request clears the flag: an event frame, then an
    // ok answer whose reply id is one behind (0 gives 65534).
    if (is(FaultKind::noise) && !noise_sent_) {
        noise_sent_ = true;
        wire::put_frame(out, wire::cmd::reg_event, 1, 0, event_data, sizeof event_data);
        const auto stale = static_cast<std::uint16_t>(reply_id == 0 ? 65534 : reply_id - 1);
        wire::put_frame(out, wire::cmd::ack_ok, session, stale);
    }
    const std::size_t at = out.size();
    wire::put_frame(out, command, session_field, reply_id, data, size);
    // Only frames written by this call are counted, not the noise frames.
    const std::size_t index = frames_sent_++;
    if (index != fault_.count) {
        return;
    }
    // Spoilt after the checksum was stored; magic and length lie outside the summed range, so only
    // the checksum fault breaks the sum.
    if (is(FaultKind::bad_magic)) {
        out[at] = 0x51;
    } else if (is(FaultKind::bad_length)) {
        wire::store32(&out[at + 4], 0xFFFFFFF0U);
    } else if (is(FaultKind::bad_checksum)) {
        out[at + 10] ^= 0x55;
    }
}

std::size_t FaultPlan::piece_size(const SimulatorOptions& options) const
{
    return is(FaultKind::trickle) ? 1 : options.write_size;
}

std::chrono::milliseconds FaultPlan::pause(const SimulatorOptions& options) const
{
    return is(FaultKind::trickle) ? fault_.pause : options.write_pause;
}

std::vector<std::pair<std::size_t, std::size_t>> FaultPlan::datagrams(const Buffer& frames)
{
    std::vector<std::pair<std::size_t, std::size_t>> packets;
    // Each frame is 8 prefix bytes followed by `size` bytes of header and data; the packet starts
    // after the prefix.
    for (std::size_t at = 0; at + 8 <= frames.size();) {
        const std::size_t size = wire::load32(&frames[at + 4]);
        packets.emplace_back(at + 8, size);
        at += 8 + size;
    }
    std::vector<std::pair<std::size_t, std::size_t>> order;
    std::optional<std::pair<std::size_t, std::size_t>> held;
    for (const auto& packet : packets) {
        const std::size_t index = datagrams_sent_++;
        const bool faulty = index == fault_.count;
        if (faulty && is(FaultKind::drop_datagram)) {
            continue;
        }
        if (faulty && is(FaultKind::reorder_datagrams)) {
            held = packet;
            continue;
        }
        order.push_back(packet);
        if (faulty && is(FaultKind::duplicate_datagram)) {
            order.push_back(packet);
        }
        // A held packet goes out right after the next one; when this buffer has no next packet, it
        // goes out last.
        if (held && index == fault_.count + 1) {
            order.push_back(*held);
            held.reset();
        }
    }
    if (held) {
        order.push_back(*held);
    }
    return order;
}

} // namespace velkora::simulator::detail
