// The simulator's own encoder against the protocol's worked sessions, byte for byte, through a
// raw socket (no client code involved), and its punch helpers.
#include "simulator_encoding.h"
#include "terminal_simulator.h"
#include "test_support.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora::simulator {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Strips every space, then turns each pair of hex digits into one byte, so "50 50" and "5050" give
// the same two bytes. A lone trailing digit is dropped by the i + 1 bound, and a non-hex pair
// makes std::stoul throw.
Bytes hex(std::string text)
{
    std::erase(text, ' ');
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A bare TCP peer: sends given bytes, reads exactly as many bytes as expected.
class RawPeer
{
public:
    // Connects at once to the simulator on the loopback address. The blocking connect throws if
    // nothing listens on the port.
    explicit RawPeer(int port)
    {
        socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(port)));
    }

    Bytes exchange(const std::string& request, std::size_t reply_size)
    {
        return exchange(hex(request), reply_size);
    }

    // Writes the whole request, then blocks until exactly reply_size bytes arrive. asio::read
    // throws if the peer closes sooner, and a size below the real reply leaves bytes behind that
    // the next exchange would read as its own.
    Bytes exchange(const Bytes& request, std::size_t reply_size)
    {
        asio::write(socket_, asio::buffer(request));
        Bytes reply(reply_size);
        asio::read(socket_, asio::buffer(reply));
        return reply;
    }

private:
    // Declared before socket_ so it is built first and destroyed last, since the socket is
    // constructed from it.
    asio::io_context io_;
    asio::ip::tcp::socket socket_{io_};
};

// A bare UDP peer: sends one datagram, takes the given number of datagrams back.
class RawDatagramPeer
{
public:
    explicit RawDatagramPeer(int port)
    {
        socket_.connect(asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(port)));
    }

    // The socket is connected, so each receive takes one whole datagram. The 64 KiB buffer covers
    // any UDP payload, and the resize trims it to the length received. Asking for more datagrams
    // than are sent blocks.
    std::vector<Bytes> exchange(const std::string& request, std::size_t datagrams)
    {
        socket_.send(asio::buffer(hex(request)));
        std::vector<Bytes> replies;
        for (std::size_t i = 0; i < datagrams; ++i) {
            Bytes reply(64 * 1024);
            reply.resize(socket_.receive(asio::buffer(reply)));
            replies.push_back(reply);
        }
        return replies;
    }

private:
    asio::io_context io_;
    asio::ip::udp::socket socket_{io_, asio::ip::udp::v4()};
};

// Three 40-byte records after a four-byte lead, 124 bytes in all. The buffered, UDP and inline
// tests all expect this same table, and 16 + 124 gives the 140-byte inline reply.
const std::string records_124 =
    "78000000"
    "0100 31303031 0000000000000000000000000000000000000000 01 ff69492e 00 0000000000000000"
    "0200 31303032 0000000000000000000000000000000000000000 0f 000d4c2e 01 0000000000000000"
    "0100 31303031 0000000000000000000000000000000000000000 01 ff4ffa2d 01 0000000000000000";

class SimulatorSession : public ::testing::Test
{
protected:
    // Builds a fresh simulator per test with a fixed session id, so the session bytes in the
    // expected replies match, and adds the same three punches in this order. A threshold of 0
    // gives the buffered path of the first test, while 1024 lets the 124-byte table go inline.
    TerminalSimulator& start(std::size_t inline_threshold, bool udp = false)
    {
        SimulatorOptions options;
        options.udp = udp;
        options.session_id = 0x1A2B;
        options.inline_threshold = inline_threshold;
        sim_ = std::make_unique<TerminalSimulator>(options);
        sim_->add_punch("1001", PunchTime{2024, 2, 29, 23, 59, 59}, 1, 0);
        sim_->add_punch("1002", PunchTime{2024, 3, 1, 0, 0, 0}, 15, 1);
        sim_->add_punch("1001", PunchTime{2023, 12, 31, 23, 59, 59}, 1, 1);
        return *sim_;
    }

    // Owned by the fixture, so the simulator outlives the reference returned by start() for the
    // whole test body.
    std::unique_ptr<TerminalSimulator> sim_;
};

TEST_F(SimulatorSession, AnswersTheWorkedBufferedSessionByteForByte)
{
    auto& sim = start(0);
    RawPeer peer(sim.port());
    EXPECT_EQ(peer.exchange("5050827d08000000e80317fc00000000", 16),
              hex("5050827d08000000d00704de2b1a0000"));
    // Each reply size must equal the expected byte count exactly: 108 here is the 16-byte head
    // plus the 92 bytes written after it.
    EXPECT_EQ(peer.exchange("5050827d080000003200a1e52b1a0100", 108),
              hex("5050827d64000000d00780b12b1a0100"
                  "00000000000000000000000000000000 0200000000000000 0000000000000000"
                  "0300000000000000 0000000000000000 00000000 00000000 b80b0000e8030000"
                  "a0860100b80b0000 e60300009d860100 000000000000000000000000"));
    EXPECT_EQ(peer.exchange("5050827d13000000df05f2d22b1a0200010d000000000000000000", 29),
              hex("5050827d15000000d00701e62b1a0200 007c0000007c00000000000000"));
    // One request draws three packets, read as one stream: a 24-byte reply, the 140-byte packet
    // carrying the records and a closing 16-byte packet, hence 24 + 140 + 16.
    EXPECT_EQ(peer.exchange("5050827d10000000e00575df2b1a0300000000007c000000", 24 + 140 + 16),
              hex("5050827d10000000dc0589db2b1a0300 7c000000f0030000"
                  "5050827d84000000dd051d4400000300" +
                  records_124 + "5050827d08000000d0072cf800000300"));
    EXPECT_EQ(peer.exchange("5050827d08000000de05f2df2b1a0400", 16),
              hex("5050827d08000000d00700de2b1a0400"));
    EXPECT_EQ(peer.exchange("5050827d08000000e903e6e12b1a0500", 16),
              hex("5050827d08000000d007ffdd2b1a0500"));
    // Every request lands in the log in order, one entry per exchange above.
    EXPECT_THAT(sim.command_log(), ::testing::ElementsAre(1000, 50, 1503, 1504, 1502, 1001));
    EXPECT_EQ(sim.bad_checksums_received(), 0U);
    // Index 1 is the second punch added in start(), not the second by time, so the store keeps
    // insertion order.
    EXPECT_EQ(sim.punches().at(1).user_id, "1002");
}

// The same session over UDP: the same packets, one per datagram, without the prefix.
TEST_F(SimulatorSession, AnswersTheWorkedSessionOverUdpOnePacketPerDatagram)
{
    // The UDP requests are the TCP ones with their first eight bytes removed. The exchanges of
    // commands 50 and 1502 are left out, so only four commands reach the log.
    auto& sim = start(0, true);
    RawDatagramPeer peer(sim.port());
    using ::testing::ElementsAre;
    EXPECT_THAT(peer.exchange("e80317fc00000000", 1), ElementsAre(hex("d00704de2b1a0000")));
    EXPECT_THAT(peer.exchange("df05f2d22b1a0200010d000000000000000000", 1),
                ElementsAre(hex("d00701e62b1a0200 007c0000007c00000000000000")));
    // The three-packet stream of the TCP session comes here as three separate datagrams, each one
    // packet.
    EXPECT_THAT(peer.exchange("e00575df2b1a0300000000007c000000", 3),
                ElementsAre(hex("dc0589db2b1a0300 7c000000f0030000"),
                            hex("dd051d4400000300" + records_124), hex("d0072cf800000300")));
    EXPECT_THAT(peer.exchange("e903e6e12b1a0500", 1), ElementsAre(hex("d007ffdd2b1a0500")));
    EXPECT_THAT(sim.command_log(), ElementsAre(1000, 1503, 1504, 1001));
    EXPECT_EQ(sim.bad_checksums_received(), 0U);
}

TEST_F(SimulatorSession, SendsSmallTablesInline)
{
    // With a threshold of 1024 the 124-byte table fits, so this request gets the records in one
    // 140-byte packet instead of the three-packet sequence of the buffered test.
    auto& sim = start(1024);
    RawPeer peer(sim.port());
    (void)peer.exchange("5050827d08000000e80317fc00000000", 16);
    EXPECT_EQ(peer.exchange("5050827d13000000df05f2d22b1a0200010d000000000000000000", 140),
              hex("5050827d84000000dd05f3292b1a0200" + records_124));
}

TEST(SimulatorAuth, ChecksTheScrambledKeyAndLocksOtherCommandsUntilThen)
{
    // A nonzero key makes the simulator demand the key first. The different session id shows up in
    // every expected reply.
    TerminalSimulator sim(SimulatorOptions{.comm_key = 45, .session_id = 0x45CF});
    RawPeer peer(sim.port());
    EXPECT_EQ(peer.exchange("5050827d08000000e80317fc00000000", 16),
              hex("5050827d08000000d5075bb2cf450000"));
    // Key 12 is refused, and so is everything else until the right key comes.
    EXPECT_EQ(peer.exchange("5050827d0c0000004e044e2ccf450100614d323c", 16),
              hex("5050827d08000000d5075ab2cf450100"));
    // Builds a well-formed request with wire::put_frame, so only the command and the reply id vary
    // between exchanges.
    const auto request = [](std::uint16_t command, std::uint16_t reply_id) {
        Bytes frame;
        wire::put_frame(frame, command, 0x45CF, reply_id);
        return frame;
    };
    // Offset 8 skips the eight-byte lead and reads the reply code. Before the right key, command
    // 50 gets 2005 in a 16-byte reply instead of the 108-byte answer it gets below.
    EXPECT_EQ(wire::load16(&peer.exchange(request(50, 2), 16)[8]), 2005);
    EXPECT_EQ(peer.exchange("5050827d0c0000004e044db0cf45010061c9323c", 16),
              hex("5050827d08000000d0075fb2cf450100"));
    EXPECT_EQ(wire::load16(&peer.exchange(request(50, 3), 108)[8]), 2000);
    // A command outside the read-only set is answered "unknown" and logged for the assertions.
    EXPECT_EQ(wire::load16(&peer.exchange(request(15, 4), 16)[8]), 0xFFFF);
    // A request with a wrong checksum is served and counted.
    auto corrupt = request(50, 5);
    // Flips one bit of byte 10, after the reply code's offset, so the request still reads as
    // command 50 but no longer matches its checksum.
    corrupt[10] ^= 0x01;
    EXPECT_EQ(wire::load16(&peer.exchange(corrupt, 108)[8]), 2000);
    EXPECT_EQ(sim.bad_checksums_received(), 1U);
    // The log holds every command as received, refused ones included: both key attempts, the
    // locked and the accepted 50, the unknown 15 and the corrupt 50.
    EXPECT_THAT(sim.command_log(), ::testing::ElementsAre(1000, 1102, 50, 1102, 50, 15, 50));
    EXPECT_FALSE(is_read_only_command(15));
}

TEST(SimulatorClock, UnpacksTheWorkedTimesAndRefusesImpossibleOnes)
{
    // Each pair is checked both ways, so packing and unpacking must be exact inverses. 0 is
    // midnight at the start of 2000, and 3214079999 is the last second of 2099.
    const std::pair<std::uint32_t, PunchTime> worked[] = {{0, {2000, 1, 1, 0, 0, 0}},
                                                          {594064235, {2018, 6, 25, 17, 50, 35}},
                                                          {776563199, {2024, 2, 29, 23, 59, 59}},
                                                          {776736000, {2024, 3, 1, 0, 0, 0}},
                                                          {3214079999, {2099, 12, 31, 23, 59, 59}}};
    for (const auto& [value, time] : worked) {
        EXPECT_EQ(wire::unpack_time(value), time) << value;
        EXPECT_EQ(wire::pack_time(time), value) << value;
    }
    // 2023-02-30 (an unused code of the 31-day months) and the first value past 2099.
    EXPECT_EQ(wire::unpack_time(wire::pack_time({2023, 2, 28, 0, 0, 0}) + 2 * 86400), std::nullopt);
    EXPECT_EQ(wire::unpack_time(3214080000U), std::nullopt);
}

TEST(SimulatorPunches, CalendarArithmeticCrossesLeapDaysAndYearEnds)
{
    EXPECT_EQ(add_seconds(PunchTime{2024, 2, 28, 23, 59, 59}, 1),
              (PunchTime{2024, 2, 29, 0, 0, 0}));
    EXPECT_EQ(add_seconds(PunchTime{2023, 2, 28, 23, 59, 59}, 1), (PunchTime{2023, 3, 1, 0, 0, 0}));
    EXPECT_EQ(add_seconds(PunchTime{2024, 1, 1, 0, 0, 0}, -1),
              (PunchTime{2023, 12, 31, 23, 59, 59}));
    // Thirty days back from 10 March 2024 crosses the leap day: ten days reach 29 February, and
    // twenty more reach 9 February.
    EXPECT_EQ(add_seconds(PunchTime{2024, 3, 10, 12, 0, 0}, -30 * 86400),
              (PunchTime{2024, 2, 9, 12, 0, 0}));
}

TEST(SimulatorPunches, SpreadsPunchesOverASpanEndingAtAGivenTime)
{
    const PunchTime newest{2024, 3, 1, 8, 0, 0};
    // The 31 punches over 30 days sit one day apart, from newest minus the whole span up to newest
    // itself.
    const auto punches = spread_punches(31, newest, 24h * 30);
    ASSERT_EQ(punches.size(), 31U);
    EXPECT_EQ(punches.front().time, (PunchTime{2024, 1, 31, 8, 0, 0}));
    // Index 29 is one day before newest and lands on the leap day, so the steps follow the
    // calendar.
    EXPECT_EQ(punches[29].time, (PunchTime{2024, 2, 29, 8, 0, 0}));
    EXPECT_EQ(punches.back().time, newest);
    EXPECT_EQ(punches.front().user_id, "1001");
    // Zero punches give an empty list, and a single punch sits at newest with no span before it.
    EXPECT_TRUE(spread_punches(0, newest, 24h).empty());
    EXPECT_EQ(spread_punches(1, newest, 24h).at(0).time, newest);
}

TEST(SimulatorPunches, LoadsPunchesFromAFileAndNamesTheBadLine)
{
    const testing_support::TemporaryFolder folder{"velkora-simulator"};
    const auto path = folder.path() / "punches.txt";
    // The header line starting with # and the blank line are skipped. The second record leaves out
    // its status, which reads back as 1, and its user id need not be numeric.
    std::ofstream(path)
        << "# user,time,status\n1001,2024-02-29 23:59:59,15\n\nA7,2024-03-01 00:00:00\n";
    const auto punches = load_punches(path);
    ASSERT_EQ(punches.size(), 2U);
    EXPECT_EQ(punches[0].user_id, "1001");
    EXPECT_EQ(punches[0].time, (PunchTime{2024, 2, 29, 23, 59, 59}));
    EXPECT_EQ(punches[0].status, 15);
    EXPECT_EQ(punches[1].status, 1);
    // Opening the same path again truncates the file. The lone record lacks its time of day, and
    // the message carries the line number, 1, before the reason.
    std::ofstream(path) << "1001,2024-02-29\n";
    EXPECT_THAT([&] { (void)load_punches(path); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(":1: expected")));
}

} // namespace
} // namespace velkora::simulator
