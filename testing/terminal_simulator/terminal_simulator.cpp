/*
 * Runs a simulated terminal on its own asio thread, serving TCP or UDP clients from state that it
 * shares with the test through Shared. The constructor stores the options, binds the listening
 * socket and starts the io thread. Each accepted TCP socket, and each new UDP client address, gets
 * a Connection; the Connection takes a SessionSetup, builds a FaultPlan and a Replies on it, and
 * feeds every request packet to the replies. Answers collect in the connection's queue and are
 * written by pump in pieces, or sent as datagrams. The public setters change Shared under its
 * mutex and drop the encoded tables, while fail and the destructor run their socket work on the io
 * thread.
 */
#include "terminal_simulator.h"

#include "simulator_encoding.h"
#include "simulator_faults.h"
#include "simulator_replies.h"
#include "simulator_state.h"

#include <algorithm>
#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace velkora::simulator {

namespace detail {

namespace {

// Reads Shared without locking, because its only caller holds the mutex. Raw records replace the
// attendance table built from the punches, with raw_count reported as its record count. The users
// table is derived from the punches either way.
std::shared_ptr<const Tables> encode_tables(const Shared& shared)
{
    auto tables = std::make_shared<Tables>();
    const auto users = wire::users_of(shared.punches);
    const auto& options = shared.options;
    tables->users = wire::with_size_prefix(wire::user_records(users, options.user_record_size));
    tables->users_count = static_cast<std::uint32_t>(users.size());
    if (shared.raw_records) {
        tables->attendance = wire::with_size_prefix(*shared.raw_records);
        tables->records_count = shared.raw_count;
    } else {
        auto records = wire::attendance_records(shared.punches, users, options.format,
                                                options.time_at_offset_4);
        // The junk goes into the attendance records only, never into the forged copy built below.
        wire::put_junk_after_user_ids(records, options.format, options.junk_after_user_id);
        tables->attendance = wire::with_size_prefix(records);
        tables->records_count = static_cast<std::uint32_t>(shared.punches.size());
    }
    return tables;
}

} // namespace

// A nonzero session_id option is used as it is. Otherwise each new session takes the next value of
// the sequence kept in Shared, and a value of 0 is replaced by 1.
SessionSetup new_session(Shared& shared)
{
    const std::lock_guard lock(shared.mutex);
    SessionSetup setup{shared.options, shared.fault, shared.options.session_id};
    if (setup.session == 0) {
        setup.session = shared.next_session;
        // The 16-bit cast wraps the product.
        shared.next_session = static_cast<std::uint16_t>(shared.next_session * 7 + 13);
        setup.session = setup.session == 0 ? 1 : setup.session;
    }
    return setup;
}

Buffer forged_attendance(Shared& shared)
{
    const std::lock_guard lock(shared.mutex);
    // Raw records are sent unforged, only given their size prefix again.
    if (shared.raw_records) {
        return wire::with_size_prefix(*shared.raw_records);
    }
    // Each punch in a copy gets user id 6666, leaving the shared punches untouched.
    auto forged = shared.punches;
    for (Punch& punch : forged) {
        punch.user_id = "6666";
    }
    return wire::with_size_prefix(wire::attendance_records(
        forged, wire::users_of(forged), shared.options.format, shared.options.time_at_offset_4));
}

std::shared_ptr<const Tables> current_tables(Shared& shared)
{
    const std::lock_guard lock(shared.mutex);
    // The tables are encoded once and kept until a setter resets them. Connections that still hold
    // the old pointer keep those tables alive.
    if (!shared.tables) {
        shared.tables = encode_tables(shared);
    }
    return shared.tables;
}

} // namespace detail

namespace {

using asio::ip::tcp;
using asio::ip::udp;
using Buffer = std::vector<std::uint8_t>;

using detail::Buffer;
using detail::FaultPlan;
using detail::Replies;
using detail::SessionSetup;
using detail::Shared;
using detail::Tables;

// Serves one session: over TCP it reads the requests and writes the answers (in pieces and with
// pauses where asked); over UDP it takes one request per datagram and sends each answer as a
// datagram. What to answer is the replies' task; how the answers are spoilt, the fault plan's.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    // Members are built in declaration order. setup_ takes its session from new_session, plan_
    // takes the setup's fault, and replies_ writes into queued_, which is declared before it.
    Connection(tcp::socket socket, std::shared_ptr<Shared> shared)
        : socket_(std::move(socket)), timer_(socket_.get_executor()),
          reply_timer_(socket_.get_executor()), shared_(std::move(shared)),
          setup_(detail::new_session(*shared_)), plan_(setup_.fault),
          replies_(shared_, setup_, plan_, false, queued_)
    {
    }

    // A session with one client address and port on the simulator's UDP socket.
    Connection(udp::socket& socket, udp::socket& stranger, udp::endpoint peer,
               std::shared_ptr<Shared> shared)
        : socket_(socket.get_executor()), timer_(socket.get_executor()),
          reply_timer_(socket.get_executor()), shared_(std::move(shared)),
          setup_(detail::new_session(*shared_)), plan_(setup_.fault),
          replies_(shared_, setup_, plan_, true, queued_), udp_(&socket), stranger_(&stranger),
          peer_(std::move(peer))
    {
    }

    // leave() on destruction keeps the open counts right for a connection that was never closed,
    // and it does nothing a second time.
    ~Connection() { leave(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start()
    {
        // accepted counts every arrival, turned away or not. With one_client_at_a_time, any open
        // connection makes a new one busy.
        bool busy = false;
        {
            const std::lock_guard lock(shared_->mutex);
            ++shared_->accepted;
            busy = setup_.options.one_client_at_a_time && shared_->open_connections > 0;
            if (!busy) {
                ++shared_->open_connections;
                counted_ = true;
            }
        }
        if (busy || plan_.is(FaultKind::close_at_accept)) {
            close();
            return;
        }
        // UDP sessions never read for themselves; the simulator's receive loop feeds them through
        // datagram().
        if (udp_ == nullptr) {
            read();
        }
    }

    void close()
    {
        asio::error_code ignored;
        socket_.close(ignored);
        // Over UDP socket_ is never opened, so is_open relies on closed_.
        closed_ = true;
        timer_.cancel();
        reply_timer_.cancel();
        leave();
    }

    [[nodiscard]] bool is_open() const { return udp_ == nullptr ? socket_.is_open() : !closed_; }

    // One datagram from this session's client: one request packet, without the TCP prefix.
    void datagram(const std::uint8_t* packet, std::size_t size)
    {
        // Packets shorter than the 8-byte header are dropped without an answer.
        if (!is_open() || size < 8) {
            return;
        }
        check_sum(packet, size);
        answer(packet, size);
        // Everything answered for this datagram is sent before the next datagram is taken.
        send_datagrams();
    }

private:
    // Stops counting this connection as open.
    void leave()
    {
        // end_session closes a session whose CONNECT was never matched by EXIT. counted_ stops
        // open_connections from being decremented twice.
        replies_.end_session();
        if (counted_) {
            counted_ = false;
            const std::lock_guard lock(shared_->mutex);
            --shared_->open_connections;
        }
    }

    void read()
    {
        // The handler holds a shared_ptr to the connection, keeping it alive while a read is
        // pending. Any error, end of stream included, closes it.
        socket_.async_read_some(
            asio::buffer(read_buffer_),
            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                if (ec) {
                    self->close();
                    return;
                }
                self->received(n);
            });
    }

    void received(std::size_t n)
    {
        input_.insert(input_.end(), read_buffer_.begin(),
                      read_buffer_.begin() + static_cast<std::ptrdiff_t>(n));
        std::size_t at = 0;
        // Each request starts with four fixed bytes and a 32-bit packet length. A wrong header, or
        // a length outside 8 bytes to 1 MiB, closes the connection, and so does close_now from an
        // answer, which ends the loop.
        while (input_.size() - at >= 8 && socket_.is_open()) {
            if (input_[at] != 0x50 || input_[at + 1] != 0x50 || input_[at + 2] != 0x82 ||
                input_[at + 3] != 0x7D) {
                close();
                return;
            }
            const std::uint32_t length = wire::load32(&input_[at + 4]);
            if (length < 8 || length > 1024 * 1024) {
                close();
                return;
            }
            // An incomplete packet waits for more input: with 30 bytes buffered after the prefix
            // and a length of 40, the loop stops here.
            if (input_.size() - at - 8 < length) {
                break;
            }
            const std::uint8_t* packet = &input_[at + 8];
            check_sum(packet, length);
            answer(packet, length);
            at += 8 + length;
        }
        // Consumed packets are erased, while a partial packet stays at the front of input_.
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(at));
        if (socket_.is_open()) {
            // With reply_delay, writing starts only after the delay and only if a packet was
            // answered. The next read is started at once either way.
            if (setup_.options.reply_delay.count() > 0 && at > 0) {
                reply_timer_.expires_after(setup_.options.reply_delay);
                reply_timer_.async_wait([self = shared_from_this()](const asio::error_code& e) {
                    if (!e) {
                        self->pump();
                    }
                });
            } else {
                pump();
            }
            read();
        }
    }

    // Requests with a wrong checksum are counted (and still served, as terminals seem to).
    void check_sum(const std::uint8_t* packet, std::size_t length)
    {
        // The checksum is computed over a copy with its checksum field zeroed, then compared with
        // the field as it was received.
        Buffer copy(packet, packet + length);
        wire::store16(&copy[2], 0);
        if (wire::checksum_of(copy.data(), copy.size()) != wire::load16(packet + 2)) {
            const std::lock_guard lock(shared_->mutex);
            ++shared_->bad_checksums;
        }
    }

    // One request packet (header and data): the replies answer it into `queued_`.
    void answer(const std::uint8_t* packet, std::size_t size)
    {
        // The command is the first 16-bit field and the reply id sits at offset 6. The data
        // follows the 8-byte header.
        replies_.handle(wire::load16(packet), wire::load16(packet + 6), packet + 8, size - 8);
        if (replies_.close_now()) {
            close();
        }
    }

    [[nodiscard]] std::size_t piece_size() const { return plan_.piece_size(setup_.options); }
    [[nodiscard]] std::chrono::milliseconds pause() const { return plan_.pause(setup_.options); }

    // Writes what is queued, in pieces and with pauses when asked to. `queued_` collects new
    // frames while `sending_` is on the wire, so a write never sees its buffer move.
    void pump()
    {
        // Only one write runs at a time, and UDP sessions never use pump.
        if (writing_ || !socket_.is_open() || udp_ != nullptr) {
            return;
        }
        // queued_ is taken only once sending_ is fully written, so a buffer is never swapped while
        // a write is using it.
        if (sent_ == sending_.size()) {
            sending_.clear();
            sent_ = 0;
            // Endless and flood modes refill an empty queue with one DATA frame or 64 event frames
            // per round, so writing goes on until the socket closes.
            if (queued_.empty() && replies_.endless()) {
                replies_.continue_endless();
            }
            if (queued_.empty() && replies_.flooding()) {
                for (int i = 0; i < 64; ++i) {
                    wire::put_frame(queued_, wire::cmd::reg_event, 1, 0, detail::event_data,
                                    sizeof detail::event_data);
                }
            }
            std::swap(sending_, queued_);
            // An empty swap means everything has been written, and that is when close_after_write
            // takes effect.
            if (sending_.empty()) {
                if (replies_.close_after_write()) {
                    close();
                }
                return;
            }
        }
        // The plan's piece size caps each write: 1000 bytes with a piece size of 300 go out as
        // 300, 300, 300 and 100.
        std::size_t size = sending_.size() - sent_;
        if (piece_size() > 0) {
            size = std::min(size, piece_size());
        }
        writing_ = true;
        asio::async_write(socket_, asio::buffer(sending_.data() + sent_, size),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                              self->written(ec, n);
                          });
    }

    void written(const asio::error_code& ec, std::size_t n)
    {
        writing_ = false;
        if (ec) {
            close();
            return;
        }
        sent_ += n;
        // A pause is applied only when writes are split into pieces.
        if (piece_size() > 0 && pause().count() > 0) {
            timer_.expires_after(pause());
            timer_.async_wait([self = shared_from_this()](const asio::error_code& e) {
                if (!e) {
                    self->pump();
                }
            });
            return;
        }
        pump();
    }

    // Sends each queued frame as a datagram of its own, without the prefix, in the order the
    // fault plan gives; a stranger's or another session's datagram first where the fault says.
    void send_datagrams()
    {
        // stranger sends an ACK_ERROR carrying the right session id from another port.
        // wrong_session sends one from the real port with a different session id, but only after a
        // datagram has already been sent.
        if (!queued_.empty() &&
            (plan_.is(FaultKind::stranger) ||
             (plan_.is(FaultKind::wrong_session) && plan_.datagrams_sent() > 0))) {
            const bool stranger = plan_.is(FaultKind::stranger);
            const auto session = static_cast<std::uint16_t>(
                stranger ? replies_.session() : replies_.session() ^ 0x5A5AU);
            Buffer wrong;
            // put_frame adds the TCP prefix, and the first 8 bytes are skipped when sending so the
            // datagram holds only the packet.
            wire::put_frame(wrong, wire::cmd::ack_error, session, replies_.reply_id());
            asio::error_code ignored;
            (stranger ? stranger_ : udp_)
                ->send_to(asio::buffer(wrong.data() + 8, wrong.size() - 8), peer_, 0, ignored);
        }
        // The plan returns offset and length pairs into queued_, and they are sent in the order
        // returned.
        for (const auto& packet : plan_.datagrams(queued_)) {
            send_datagram(packet);
        }
        // queued_ is cleared only after the sends, because the pairs point into it.
        queued_.clear();
        if (replies_.close_after_write()) {
            close();
        }
    }

    void send_datagram(std::pair<std::size_t, std::size_t> packet)
    {
        asio::error_code ignored;
        udp_->send_to(asio::buffer(&queued_[packet.first], packet.second), peer_, 0, ignored);
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    asio::steady_timer reply_timer_; ///< holds back the replies when reply_delay is set
    std::shared_ptr<Shared> shared_;
    SessionSetup setup_;
    FaultPlan plan_;
    Buffer queued_; ///< frames answered and not yet handed to the socket
    Replies replies_;
    // True while this connection is included in open_connections.
    bool counted_ = false;
    bool writing_ = false;
    udp::socket* udp_ = nullptr;
    udp::socket* stranger_ = nullptr;
    udp::endpoint peer_;
    bool closed_ = false;
    std::array<std::uint8_t, 64 * 1024> read_buffer_{};
    Buffer input_;
    // sending_ is the buffer on the wire, and sent_ counts how much of it has been written.
    Buffer sending_;
    std::size_t sent_ = 0;
};

} // namespace

struct TerminalSimulator::Impl
{
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    asio::io_context io;
    tcp::acceptor acceptor{io};
    tcp::socket tcp_guard{io}; ///< over UDP: holds the TCP port of the same number, not listening
    udp::socket udp_socket{io};
    udp::socket stranger{io}; // another port, for the stranger fault
    udp::endpoint sender;
    std::array<std::uint8_t, 64 * 1024> datagram{};
    // One Connection per UDP client endpoint; a closed one is replaced on that endpoint's next
    // datagram.
    std::map<udp::endpoint, std::shared_ptr<Connection>> sessions;
    int port = 0;
    // Weak handles to TCP connections, kept for closing at destruction; expired handles are pruned
    // on each accept.
    std::vector<std::weak_ptr<Connection>> connections;
    // Keeps io.run() from returning while no work is pending.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;

    // Port 0 lets the system choose a free port, and the port actually bound is read back into
    // port.
    void listen()
    {
        if (shared->options.udp) {
            listen_udp();
            return;
        }
        const tcp::endpoint endpoint(asio::ip::make_address_v4(shared->options.address),
                                     static_cast<unsigned short>(port));
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        accept();
    }

    void accept()
    {
        acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
            // An error such as a closed acceptor ends the accept loop; fail() can start it again
            // through listen().
            if (ec) {
                return;
            }
            auto connection = std::make_shared<Connection>(std::move(socket), shared);
            std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
            connections.push_back(connection);
            connection->start();
            accept();
        });
    }

    void listen_udp()
    {
        const auto address = asio::ip::make_address_v4(shared->options.address);
        // A client tries TCP first. The same port number over TCP is held too, bound but not
        // listening, so that those attempts are refused here rather than reaching a server of
        // another process that happens to listen on that number.
        const auto wanted = static_cast<unsigned short>(port);
        // A fixed port gets one attempt. With port 0 the system picks a UDP port, and if its TCP
        // twin is taken the UDP socket is closed and another is tried. After 100 retries the UDP
        // socket is kept without a TCP guard.
        for (int attempt = 0;; ++attempt) {
            udp_socket.open(udp::v4());
            udp_socket.set_option(udp::socket::reuse_address(true));
            udp_socket.bind(udp::endpoint(address, wanted));
            port = udp_socket.local_endpoint().port();
            if (hold_tcp_port(address) || wanted != 0 || attempt == 100) {
                break;
            }
            udp_socket.close();
        }
        const udp::endpoint endpoint(address, static_cast<unsigned short>(port));
        // The stranger socket is opened once and kept across restarts of listening.
        if (!stranger.is_open()) {
            stranger.open(endpoint.protocol());
            stranger.bind(udp::endpoint(endpoint.address(), 0));
        }
        receive();
    }

    // Binds the TCP port of the UDP port's number; false when another socket has it.
    bool hold_tcp_port(const asio::ip::address_v4& address)
    {
        // A guard from an earlier listen is kept as it is.
        if (tcp_guard.is_open()) {
            return true;
        }
        asio::error_code ec;
        tcp_guard.open(tcp::v4(), ec);
        if (!ec) {
            tcp_guard.bind(tcp::endpoint(address, static_cast<unsigned short>(port)), ec);
        }
        if (ec) {
            asio::error_code ignored;
            tcp_guard.close(ignored);
            return false;
        }
        return true;
    }

    [[nodiscard]] bool listening() const
    {
        return shared->options.udp ? udp_socket.is_open() : acceptor.is_open();
    }

    void stop_listening()
    {
        asio::error_code ignored;
        acceptor.close(ignored);
        udp_socket.close(ignored);
        sessions.clear();
    }

    void receive()
    {
        udp_socket.async_receive_from(
            asio::buffer(datagram), sender, [this](const asio::error_code& ec, std::size_t n) {
                // Closing the UDP socket ends the receive loop; any other error skips that
                // datagram and receiving goes on.
                if (ec == asio::error::operation_aborted || !udp_socket.is_open()) {
                    return;
                }
                if (!ec) {
                    received(n);
                }
                receive();
            });
    }

    // A datagram from `sender`: a new client address and port starts a session of its own.
    void received(std::size_t size)
    {
        // operator[] inserts an empty entry for a new sender, which is filled just below.
        auto& connection = sessions[sender];
        if (!connection || !connection->is_open()) {
            connection = std::make_shared<Connection>(udp_socket, stranger, sender, shared);
            connection->start();
        }
        connection->datagram(datagram.data(), size);
    }

    // Runs `work` on the simulator's thread and waits for it.
    template <class Work> void on_thread(Work task)
    {
        // The caller blocks until the posted task has run, so calling this from the io thread
        // itself would never return.
        std::promise<void> done;
        asio::post(io, [&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }
};

TerminalSimulator::TerminalSimulator(SimulatorOptions options) : impl_(std::make_unique<Impl>())
{
    impl_->shared->options = options;
    impl_->shared->clock_offset = options.clock_offset;
    impl_->port = options.port;
    // listen runs before the thread starts, so a failing bind throws from the constructor.
    impl_->listen();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

TerminalSimulator::~TerminalSimulator()
{
    // Connections are closed on the io thread, where all their handlers run. Then the work guard
    // is released and the loop stopped before the thread is joined.
    impl_->on_thread([this] {
        impl_->stop_listening();
        for (const auto& weak : impl_->connections) {
            if (const auto connection = weak.lock()) {
                connection->close();
            }
        }
    });
    impl_->work.reset();
    impl_->io.stop();
    impl_->thread.join();
}

int TerminalSimulator::port() const
{
    return impl_->port;
}

void TerminalSimulator::add_punch(std::string user_id, PunchTime time, int status, int state)
{
    const std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->punches.push_back(Punch{std::move(user_id), time, status, state});
    // Resetting tables makes the next current_tables call re-encode; a transfer already prepared
    // keeps its own buffer.
    impl_->shared->tables.reset();
}

void TerminalSimulator::set_punches(std::vector<Punch> punches)
{
    const std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->punches = std::move(punches);
    impl_->shared->tables.reset();
}

std::vector<Punch> TerminalSimulator::punches() const
{
    const std::lock_guard lock(impl_->shared->mutex);
    return impl_->shared->punches;
}

void TerminalSimulator::set_raw_records(std::vector<std::uint8_t> records, std::uint32_t count)
{
    const std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->raw_records = std::move(records);
    impl_->shared->raw_count = count;
    impl_->shared->tables.reset();
}

void TerminalSimulator::fail(Fault fault)
{
    {
        const std::lock_guard lock(impl_->shared->mutex);
        // The fault is stored first, so connections created afterwards take it; existing
        // connections keep the fault from their setup. refuse closes the listeners and drops the
        // UDP sessions, and any other fault reopens listening if it was closed.
        impl_->shared->fault = fault;
    }
    impl_->on_thread([this, fault] {
        if (fault.kind == FaultKind::refuse) {
            impl_->stop_listening();
        } else if (!impl_->listening()) {
            impl_->listen();
        }
    });
}

std::chrono::seconds TerminalSimulator::clock_offset() const
{
    const std::lock_guard lock(impl_->shared->mutex);
    return impl_->shared->clock_offset;
}

void TerminalSimulator::set_clock_offset(std::chrono::seconds offset)
{
    const std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->clock_offset = offset;
}

std::vector<std::uint16_t> TerminalSimulator::command_log() const
{
    const std::lock_guard lock(impl_->shared->mutex);
    return impl_->shared->log;
}

std::size_t TerminalSimulator::bad_checksums_received() const
{
    const std::lock_guard lock(impl_->shared->mutex);
    return impl_->shared->bad_checksums;
}

std::size_t TerminalSimulator::connections_accepted() const
{
    const std::lock_guard lock(impl_->shared->mutex);
    return impl_->shared->accepted;
}

std::size_t TerminalSimulator::most_sessions_at_once() const
{
    const std::lock_guard lock(impl_->shared->mutex);
    return impl_->shared->most_sessions;
}

bool is_read_only_command(std::uint16_t command)
{
    // Of the commands that Replies handles, only SET_TIME is missing from this list, and it is the
    // one that changes the terminal clock.
    return command == wire::cmd::connect || command == wire::cmd::auth ||
           command == wire::cmd::get_free_sizes || command == wire::cmd::prepare_buffer ||
           command == wire::cmd::read_buffer || command == wire::cmd::free_data ||
           command == wire::cmd::exit || command == wire::cmd::options_rrq ||
           command == wire::cmd::get_version || command == wire::cmd::get_time;
}

} // namespace velkora::simulator
