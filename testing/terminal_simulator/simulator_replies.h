// The terminal's side of one session: what it answers to each request (connect, comm key, counts,
// facts, the buffered read of its tables), with the faults that change what it answers (a refused
// or oversized transfer, chunks cut short, data without end). The frames go to an output buffer
// through the fault plan; sending them is the serving connection's task.
#pragma once

#include "simulator_faults.h"
#include "simulator_state.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velkora::simulator::detail {

class Replies
{
public:
    /// `out` receives the answers' frames (with their TCP prefix); `udp`: inline tables are cut
    /// into datagram-sized pieces and DATA fragments into 1024 bytes at most.
    Replies(std::shared_ptr<Shared> shared, const SessionSetup& setup, FaultPlan& plan, bool udp,
            Buffer& out);

    /// Answers one request (its command, reply id and data); logs the command.
    void handle(std::uint16_t command, std::uint16_t reply_id, const std::uint8_t* data,
                std::size_t size);

    /// Appends the next DATA packet of a transfer that never ends (once endless()).
    void continue_endless();

    [[nodiscard]] const SimulatorOptions& options() const { return options_; }
    [[nodiscard]] std::uint16_t session() const { return session_; }
    /// Ends the protocol session, if one is open, as the connection closes.
    void end_session();
    [[nodiscard]] std::uint16_t reply_id() const { return reply_id_; }
    /// No request is answered any more (a stall fault struck).
    [[nodiscard]] bool stalled() const { return stalled_; }
    /// The last request is answered with DATA without end.
    [[nodiscard]] bool endless() const { return endless_; }
    /// After the connect, only real-time events go out.
    [[nodiscard]] bool flooding() const { return flooding_; }
    /// The connection closes once what was answered has gone out.
    [[nodiscard]] bool close_after_write() const { return close_after_write_; }
    /// The connection closes at once, without answering.
    [[nodiscard]] bool close_now() const { return close_now_; }

private:
    void count_session(std::uint16_t command);
    void check_auth(const std::uint8_t* data, std::size_t size);
    void send_counts();
    void send_option(const std::uint8_t* data, std::size_t size);
    void send_text_or_error(const std::string& text);
    void send_clock();
    void set_clock(const std::uint8_t* data, std::size_t size);
    void prepare_buffer(const std::uint8_t* data, std::size_t size);
    void read_buffer(const std::uint8_t* data, std::size_t size);
    [[nodiscard]] std::shared_ptr<const Buffer> shortened(std::shared_ptr<const Buffer> table);
    void send_forged(std::size_t start, std::size_t length);
    void reply(std::uint16_t command, const std::uint8_t* data = nullptr, std::size_t size = 0);
    void frame(std::uint16_t command, std::uint16_t session_field,
               const std::uint8_t* data = nullptr, std::size_t size = 0);
    [[nodiscard]] bool is(FaultKind kind) const { return plan_.is(kind); }

    std::shared_ptr<Shared> shared_;
    SimulatorOptions options_;
    FaultPlan& plan_;
    bool udp_;
    Buffer& out_;
    std::uint16_t session_;
    std::uint16_t reply_id_ = 0;
    bool authenticated_;
    bool stalled_;
    bool in_session_ = false;
    bool endless_ = false;
    bool flooding_ = false;
    bool close_after_write_ = false;
    bool close_now_ = false;
    std::shared_ptr<const Buffer> buffer_;
    std::size_t chunks_answered_ = 0;
    bool chunk_fault_done_ = false;
    bool short_table_done_ = false;
    std::shared_ptr<const Buffer> forged_; ///< the forged table while the attendance is read
};

} // namespace velkora::simulator::detail
