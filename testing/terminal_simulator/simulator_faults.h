// The fault plan of one connection: how its frames and datagrams are spoilt on the way out
// (noise before answers, a wrong magic, length or checksum, bytes trickled one at a time,
// datagrams lost, repeated or held back). What the terminal answers is left to the replies.
#pragma once

#include "simulator_state.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace velkora::simulator::detail {

class FaultPlan
{
public:
    explicit FaultPlan(Fault fault) : fault_(fault) {}

    [[nodiscard]] const Fault& fault() const { return fault_; }
    [[nodiscard]] bool is(FaultKind kind) const { return fault_.kind == kind; }

    /// A new request came: the noise fault precedes its first answer again.
    void next_request() { noise_sent_ = false; }

    /// Appends one frame (prefix, header, data) answering request `reply_id` of `session`, with
    /// the frame-level faults applied.
    void put(Buffer& out, std::uint16_t command, std::uint16_t session_field, std::uint16_t session,
             std::uint16_t reply_id, const std::uint8_t* data, std::size_t size);

    /// Bytes per write over TCP (0: all at once) and the pause after each.
    [[nodiscard]] std::size_t piece_size(const SimulatorOptions& options) const;
    [[nodiscard]] std::chrono::milliseconds pause(const SimulatorOptions& options) const;

    /// Datagrams sent so far by the session.
    [[nodiscard]] std::size_t datagrams_sent() const { return datagrams_sent_; }

    /// The packets of the frames in `frames` (offset and size of each, without the prefix) in
    /// the order they go out as datagrams: one may be lost, repeated or held back past the next.
    [[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> datagrams(const Buffer& frames);

private:
    Fault fault_;
    bool noise_sent_ = false;
    std::size_t frames_sent_ = 0;
    std::size_t datagrams_sent_ = 0;
};

} // namespace velkora::simulator::detail
