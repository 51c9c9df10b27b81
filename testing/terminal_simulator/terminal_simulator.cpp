#include "terminal_simulator.h"

#include "simulator_encoding.h"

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

namespace {

using asio::ip::tcp;
using asio::ip::udp;
using Buffer = std::vector<std::uint8_t>;

// A real-time attendance event as a terminal sends it unasked (user "999111333").
constexpr std::uint8_t event_data[32] = {
    0x39, 0x39, 0x39, 0x31, 0x31, 0x31, 0x33, 0x33, 0x33, 0, 0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    1,    0, 0x12, 0x06, 0x19, 0x11, 0x29, 0x05};

// Data bytes per DATA datagram over UDP, as terminals send them.
constexpr std::size_t datagram_data_size = 1024;

// What the terminal sends for its tables and counts.
struct Tables
{
    Buffer attendance; // with the size prefix
    Buffer users;      // with the size prefix
    std::uint32_t users_count = 0;
    std::uint32_t records_count = 0;
};

// State shared by the simulator and its connections, guarded by `mutex`.
struct Shared
{
    std::mutex mutex;
    SimulatorOptions options;
    std::vector<Punch> punches;
    std::optional<Buffer> raw_records;
    std::uint32_t raw_count = 0;
    Fault fault;
    std::chrono::seconds clock_offset{0}; // the terminal's clock ahead of the computer's
    std::vector<std::uint16_t> log;
    std::size_t accepted = 0;
    std::size_t bad_checksums = 0;
    std::size_t open_connections = 0;
    std::size_t open_sessions = 0;
    std::size_t most_sessions = 0;
    std::shared_ptr<const Tables> tables; // encoded on demand; reset by every change of punches
    std::uint16_t next_session = 0x45CF;
};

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
        tables->attendance = wire::with_size_prefix(wire::attendance_records(
            shared.punches, users, options.format, options.time_at_offset_4));
        tables->records_count = static_cast<std::uint32_t>(shared.punches.size());
    }
    return tables;
}

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(tcp::socket socket, std::shared_ptr<Shared> shared)
        : socket_(std::move(socket)), timer_(socket_.get_executor()),
          reply_timer_(socket_.get_executor()), shared_(std::move(shared))
    {
        configure();
    }

    // A session with one client address and port on the simulator's UDP socket.
    Connection(udp::socket& socket, udp::socket& stranger, udp::endpoint peer,
               std::shared_ptr<Shared> shared)
        : socket_(socket.get_executor()), timer_(socket.get_executor()),
          reply_timer_(socket.get_executor()), shared_(std::move(shared)), udp_(&socket),
          stranger_(&stranger), peer_(std::move(peer))
    {
        configure();
    }

    ~Connection() { leave(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void configure()
    {
        const std::lock_guard lock(shared_->mutex);
        options_ = shared_->options;
        fault_ = shared_->fault;
        session_ = options_.session_id;
        if (session_ == 0) {
            session_ = shared_->next_session;
            shared_->next_session = static_cast<std::uint16_t>(shared_->next_session * 7 + 13);
            session_ = session_ == 0 ? 1 : session_;
        }
        authenticated_ = !options_.comm_key.has_value();
    }

    void start()
    {
        bool busy = false;
        {
            const std::lock_guard lock(shared_->mutex);
            ++shared_->accepted;
            busy = options_.one_client_at_a_time && shared_->open_connections > 0;
            if (!busy) {
                ++shared_->open_connections;
                counted_ = true;
            }
        }
        if (busy || fault_.kind == FaultKind::close_at_accept) {
            close();
            return;
        }
        stalled_ = fault_.kind == FaultKind::stall_at_accept;
        if (udp_ == nullptr) {
            read();
        }
    }

    void close()
    {
        asio::error_code ignored;
        socket_.close(ignored);
        closed_ = true;
        timer_.cancel();
        reply_timer_.cancel();
        leave();
    }

    [[nodiscard]] bool is_open() const { return udp_ == nullptr ? socket_.is_open() : !closed_; }

    // One datagram from this session's client: one request packet, without the TCP prefix.
    void datagram(const std::uint8_t* packet, std::size_t size)
    {
        if (!is_open() || size < 8) {
            return;
        }
        check_sum(packet, size);
        handle(wire::load16(packet), wire::load16(packet + 6), packet + 8, size - 8);
        send_datagrams();
    }

private:
    // Stops counting this connection as open.
    void leave()
    {
        if (counted_ || in_session_) {
            const std::lock_guard lock(shared_->mutex);
            shared_->open_connections -= counted_ ? 1 : 0;
            shared_->open_sessions -= in_session_ ? 1 : 0;
            counted_ = in_session_ = false;
        }
    }

    // A session runs from the client's CMD_CONNECT to its CMD_EXIT, or to the connection's end.
    // Called with the shared mutex held.
    void count_session(std::uint16_t command)
    {
        if (command == wire::cmd::connect && !in_session_) {
            in_session_ = true;
            shared_->most_sessions = std::max(shared_->most_sessions, ++shared_->open_sessions);
        } else if (command == wire::cmd::exit && in_session_) {
            in_session_ = false;
            --shared_->open_sessions;
        }
    }

    void read()
    {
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
            if (input_.size() - at - 8 < length) {
                break;
            }
            const std::uint8_t* packet = &input_[at + 8];
            check_sum(packet, length);
            handle(wire::load16(packet), wire::load16(packet + 6), packet + 8, length - 8);
            at += 8 + length;
        }
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(at));
        if (socket_.is_open()) {
            if (options_.reply_delay.count() > 0 && at > 0) {
                reply_timer_.expires_after(options_.reply_delay);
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
        Buffer copy(packet, packet + length);
        wire::store16(&copy[2], 0);
        if (wire::checksum_of(copy.data(), copy.size()) != wire::load16(packet + 2)) {
            const std::lock_guard lock(shared_->mutex);
            ++shared_->bad_checksums;
        }
    }

    void handle(std::uint16_t command, std::uint16_t reply_id, const std::uint8_t* data,
                std::size_t size)
    {
        {
            const std::lock_guard lock(shared_->mutex);
            shared_->log.push_back(command);
            count_session(command);
        }
        if (stalled_) {
            return;
        }
        reply_id_ = reply_id;
        noise_sent_ = false;
        if (fault_.kind == FaultKind::event_flood && command != wire::cmd::connect) {
            stalled_ = flooding_ = true;
            return;
        }
        if (!authenticated_ && command != wire::cmd::connect && command != wire::cmd::auth) {
            reply(command == wire::cmd::exit ? wire::cmd::ack_ok : wire::cmd::ack_unauth);
            close_after_write_ = command == wire::cmd::exit;
            return;
        }
        switch (command) {
        case wire::cmd::connect:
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
            buffer_.reset();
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

    void check_auth(const std::uint8_t* data, std::size_t size)
    {
        bool good = !options_.comm_key.has_value();
        if (!good && size == 4) {
            const auto expected = wire::auth_bytes(*options_.comm_key, session_, data[2]);
            good = std::equal(expected.begin(), expected.end(), data);
        }
        authenticated_ = authenticated_ || good;
        reply(good ? wire::cmd::ack_ok : wire::cmd::ack_unauth);
    }

    // The tables as sent (size prefix and records) and the counts, encoded once per change of
    // the punches and shared by every connection.
    std::shared_ptr<const Tables> tables()
    {
        const std::lock_guard lock(shared_->mutex);
        if (!shared_->tables) {
            shared_->tables = encode_tables(*shared_);
        }
        return shared_->tables;
    }

    void send_counts()
    {
        const auto encoded = tables();
        const std::uint32_t users = encoded->users_count;
        const std::uint32_t actual = encoded->records_count;
        std::uint32_t records = actual;
        if (options_.reported_count == ReportedCount::zero) {
            records = 0;
        } else if (options_.reported_count == ReportedCount::one_less && records > 0) {
            --records;
        }
        std::uint8_t sizes[92] = {};
        wire::store32(sizes + 16, users);
        wire::store32(sizes + 32, records);
        const std::uint32_t capacities[3] = {3000, 1000, options_.record_capacity};
        wire::store32(sizes + 56, capacities[0]);
        wire::store32(sizes + 60, capacities[1]);
        wire::store32(sizes + 64, capacities[2]);
        wire::store32(sizes + 68, capacities[0]);
        wire::store32(sizes + 72, capacities[1] - std::min(capacities[1], users));
        wire::store32(sizes + 76, capacities[2] - std::min(capacities[2], actual));
        reply(wire::cmd::ack_ok, sizes, sizeof sizes);
    }

    // "~SerialNumber" is the one option the simulator knows; any other name is an error.
    void send_option(const std::uint8_t* data, std::size_t size)
    {
        const std::string name(reinterpret_cast<const char*>(data),
                               std::find(data, data + size, std::uint8_t{0}) - data);
        if (name != "~SerialNumber" || options_.serial_number.empty()) {
            reply(wire::cmd::ack_error);
            return;
        }
        send_text_or_error(name + "=" + options_.serial_number);
    }

    void send_text_or_error(const std::string& text)
    {
        if (text.empty()) {
            reply(wire::cmd::ack_error);
            return;
        }
        const std::string with_nul = text + '\0';
        reply(wire::cmd::ack_ok, reinterpret_cast<const std::uint8_t*>(with_nul.data()),
              with_nul.size());
    }

    void send_clock()
    {
        std::chrono::seconds offset{};
        {
            const std::lock_guard lock(shared_->mutex);
            offset = shared_->clock_offset;
        }
        std::uint8_t packed[4];
        wire::store32(packed, wire::pack_time(add_seconds(local_now(), offset.count())));
        reply(wire::cmd::ack_ok, packed, sizeof packed);
    }

    // CMD_SET_TIME: four bytes of packed local time; anything else is refused.
    void set_clock(const std::uint8_t* data, std::size_t size)
    {
        const auto time = size == 4 ? wire::unpack_time(wire::load32(data)) : std::nullopt;
        if (!time || fault_.kind == FaultKind::refuse_set_time) {
            reply(wire::cmd::ack_error);
            return;
        }
        if (fault_.kind != FaultKind::ignore_set_time) {
            const std::lock_guard lock(shared_->mutex);
            shared_->clock_offset = std::chrono::seconds(seconds_between(local_now(), *time));
        }
        reply(wire::cmd::ack_ok);
    }

    void prepare_buffer(const std::uint8_t* data, std::size_t size)
    {
        if (size < 11 || fault_.kind == FaultKind::reject_prepare) {
            reply(wire::cmd::ack_error);
            return;
        }
        const std::uint16_t inner = wire::load16(data + 1);
        const std::uint32_t table_kind = wire::load32(data + 3);
        const auto encoded = tables();
        std::shared_ptr<const Buffer> table;
        if (inner == 13) {
            table = std::shared_ptr<const Buffer>(encoded, &encoded->attendance);
        } else if (inner == 9 && table_kind == 5) {
            table = std::shared_ptr<const Buffer>(encoded, &encoded->users);
        } else if (inner == 7 || inner == 9) {
            table = std::make_shared<const Buffer>(wire::with_size_prefix({}));
        } else {
            reply(wire::cmd::ack_error);
            return;
        }
        if (table->size() <= options_.inline_threshold && fault_.kind != FaultKind::huge_table) {
            // Over UDP a large inline table takes several DATA datagrams, the first one starting
            // with the size prefix.
            const std::size_t step = udp_ == nullptr ? table->size() : datagram_data_size;
            std::size_t at = 0;
            do {
                const std::size_t piece = std::min(step, table->size() - at);
                reply(wire::cmd::data, table->data() + at, piece);
                at += piece;
            } while (at < table->size());
            return;
        }
        std::uint8_t descriptor[13] = {};
        const auto announced = fault_.kind == FaultKind::huge_table
                                   ? 0xF0000000U
                                   : static_cast<std::uint32_t>(table->size());
        wire::store32(descriptor + 1, announced);
        wire::store32(descriptor + 5, announced);
        buffer_ = std::move(table);
        reply(wire::cmd::ack_ok, descriptor, sizeof descriptor);
    }

    void read_buffer(const std::uint8_t* data, std::size_t size)
    {
        if (size < 8 || !buffer_) {
            reply(wire::cmd::ack_error);
            return;
        }
        const std::uint32_t start = wire::load32(data);
        const std::uint32_t length = wire::load32(data + 4);
        if (start > buffer_->size() || length > buffer_->size() - start) {
            reply(wire::cmd::ack_error);
            return;
        }
        const bool fault_now = chunks_answered_ == fault_.count;
        if (fault_.kind == FaultKind::close_after_chunks && fault_now) {
            close();
            return;
        }
        std::size_t step = options_.fragment_size == 0 ? length : options_.fragment_size;
        if (udp_ != nullptr) {
            step = std::min(step == 0 ? datagram_data_size : step, datagram_data_size);
        }
        std::uint8_t announce[8];
        wire::store32(announce, length);
        wire::store32(announce + 4, static_cast<std::uint32_t>(options_.fragment_size));
        reply(wire::cmd::prepare_data, announce, sizeof announce);
        if (fault_.kind == FaultKind::endless_data) {
            endless_ = true;
            return;
        }
        const bool once = (fault_.kind == FaultKind::stall_chunk_once ||
                           fault_.kind == FaultKind::short_chunk_once) &&
                          fault_now && !chunk_fault_done_;
        const bool cut = ((fault_.kind == FaultKind::stall_after_chunks ||
                           fault_.kind == FaultKind::close_mid_chunk) &&
                          fault_now) ||
                         once;
        const std::size_t end = cut ? start + length / 2 : std::size_t{start} + length;
        std::uint16_t fragment = 0;
        for (std::size_t at = start; at < end; at += step, ++fragment) {
            const std::uint16_t field =
                options_.fragment_field.value_or(options_.fragment_counter ? fragment : session_);
            frame(wire::cmd::data, field, buffer_->data() + at, std::min(step, end - at));
        }
        if (once) {
            chunk_fault_done_ = true;
            if (fault_.kind == FaultKind::short_chunk_once) {
                frame(wire::cmd::ack_ok, options_.fragment_counter ? fragment : session_);
            }
            return;
        }
        if (cut) {
            stalled_ = true;
            close_after_write_ = fault_.kind == FaultKind::close_mid_chunk;
            return;
        }
        const std::uint16_t last = fragment == 0 ? 0 : static_cast<std::uint16_t>(fragment - 1);
        frame(wire::cmd::ack_ok, options_.fragment_counter ? last : session_);
        ++chunks_answered_;
    }

    void reply(std::uint16_t command, const std::uint8_t* data = nullptr, std::size_t size = 0)
    {
        frame(command, session_, data, size);
    }

    // Appends one frame answering the current request, with the frame-level faults applied.
    void frame(std::uint16_t command, std::uint16_t session_field,
               const std::uint8_t* data = nullptr, std::size_t size = 0)
    {
        if (fault_.kind == FaultKind::noise && !noise_sent_) {
            noise_sent_ = true;
            wire::put_frame(queued_, wire::cmd::reg_event, 1, 0, event_data, sizeof event_data);
            const auto stale = static_cast<std::uint16_t>(reply_id_ == 0 ? 65534 : reply_id_ - 1);
            wire::put_frame(queued_, wire::cmd::ack_ok, session_, stale);
        }
        const std::size_t at = queued_.size();
        wire::put_frame(queued_, command, session_field, reply_id_, data, size);
        const std::size_t index = frames_sent_++;
        if (index != fault_.count) {
            return;
        }
        if (fault_.kind == FaultKind::bad_magic) {
            queued_[at] = 0x51;
        } else if (fault_.kind == FaultKind::bad_length) {
            wire::store32(&queued_[at + 4], 0xFFFFFFF0U);
        } else if (fault_.kind == FaultKind::bad_checksum) {
            queued_[at + 10] ^= 0x55;
        }
    }

    std::size_t piece_size() const
    {
        return fault_.kind == FaultKind::trickle ? 1 : options_.write_size;
    }

    std::chrono::milliseconds pause() const
    {
        return fault_.kind == FaultKind::trickle ? fault_.pause : options_.write_pause;
    }

    // Writes what is queued, in pieces and with pauses when asked to. `queued_` collects new
    // frames while `sending_` is on the wire, so a write never sees its buffer move.
    void pump()
    {
        if (writing_ || !socket_.is_open() || udp_ != nullptr) {
            return;
        }
        if (sent_ == sending_.size()) {
            sending_.clear();
            sent_ = 0;
            if (queued_.empty() && endless_) {
                frame(wire::cmd::data, session_, event_data, sizeof event_data);
            }
            if (queued_.empty() && flooding_) {
                for (int i = 0; i < 64; ++i) {
                    wire::put_frame(queued_, wire::cmd::reg_event, 1, 0, event_data,
                                    sizeof event_data);
                }
            }
            std::swap(sending_, queued_);
            if (sending_.empty()) {
                if (close_after_write_) {
                    close();
                }
                return;
            }
        }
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

    // Sends each queued frame as a datagram of its own, without the prefix, with the datagram
    // faults applied.
    void send_datagrams()
    {
        std::vector<std::pair<std::size_t, std::size_t>> packets; // offset and size in queued_
        for (std::size_t at = 0; at + 8 <= queued_.size();) {
            const std::size_t size = wire::load32(&queued_[at + 4]);
            packets.emplace_back(at + 8, size);
            at += 8 + size;
        }
        if (fault_.kind == FaultKind::stranger && !packets.empty()) {
            Buffer wrong;
            wire::put_frame(wrong, wire::cmd::ack_error, session_, reply_id_);
            asio::error_code ignored;
            stranger_->send_to(asio::buffer(wrong.data() + 8, wrong.size() - 8), peer_, 0, ignored);
        }
        std::optional<std::pair<std::size_t, std::size_t>> held;
        for (const auto& packet : packets) {
            const std::size_t index = datagrams_sent_++;
            const bool faulty = index == fault_.count;
            if (faulty && fault_.kind == FaultKind::drop_datagram) {
                continue;
            }
            if (faulty && fault_.kind == FaultKind::reorder_datagrams) {
                held = packet;
                continue;
            }
            send_datagram(packet);
            if (faulty && fault_.kind == FaultKind::duplicate_datagram) {
                send_datagram(packet);
            }
            if (held && index == fault_.count + 1) {
                send_datagram(*held);
                held.reset();
            }
        }
        if (held) {
            send_datagram(*held);
        }
        queued_.clear();
        if (close_after_write_) {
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
    SimulatorOptions options_;
    Fault fault_;
    std::uint16_t session_ = 0;
    std::uint16_t reply_id_ = 0;
    bool authenticated_ = false;
    bool stalled_ = false;
    bool endless_ = false;
    bool flooding_ = false;
    bool counted_ = false;
    bool in_session_ = false;
    bool noise_sent_ = false;
    bool writing_ = false;
    bool close_after_write_ = false;
    std::shared_ptr<const Buffer> buffer_;
    std::size_t chunks_answered_ = 0;
    bool chunk_fault_done_ = false;
    std::size_t frames_sent_ = 0;
    udp::socket* udp_ = nullptr;
    udp::socket* stranger_ = nullptr;
    udp::endpoint peer_;
    bool closed_ = false;
    std::size_t datagrams_sent_ = 0;
    std::array<std::uint8_t, 64 * 1024> read_buffer_{};
    Buffer input_;
    Buffer queued_;
    Buffer sending_;
    std::size_t sent_ = 0;
};

} // namespace

struct TerminalSimulator::Impl
{
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    asio::io_context io;
    tcp::acceptor acceptor{io};
    udp::socket udp_socket{io};
    udp::socket stranger{io}; // another port, for the stranger fault
    udp::endpoint sender;
    std::array<std::uint8_t, 64 * 1024> datagram{};
    std::map<udp::endpoint, std::shared_ptr<Connection>> sessions;
    int port = 0;
    std::vector<std::weak_ptr<Connection>> connections;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;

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
        const udp::endpoint endpoint(asio::ip::make_address_v4(shared->options.address),
                                     static_cast<unsigned short>(port));
        udp_socket.open(endpoint.protocol());
        udp_socket.set_option(udp::socket::reuse_address(true));
        udp_socket.bind(endpoint);
        port = udp_socket.local_endpoint().port();
        if (!stranger.is_open()) {
            stranger.open(endpoint.protocol());
            stranger.bind(udp::endpoint(endpoint.address(), 0));
        }
        receive();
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
    impl_->listen();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

TerminalSimulator::~TerminalSimulator()
{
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
    return command == wire::cmd::connect || command == wire::cmd::auth ||
           command == wire::cmd::get_free_sizes || command == wire::cmd::prepare_buffer ||
           command == wire::cmd::read_buffer || command == wire::cmd::free_data ||
           command == wire::cmd::exit || command == wire::cmd::options_rrq ||
           command == wire::cmd::get_version || command == wire::cmd::get_time;
}

} // namespace velkora::simulator
