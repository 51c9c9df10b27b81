// The terminal client against the simulated terminal over loopback TCP.
#include "terminal/terminal_client.h"
#include "terminal_simulator.h"

#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace velkora::terminal {
namespace {

using namespace std::chrono_literals;
using simulator::Fault;
using simulator::FaultKind;
using simulator::Punch;
using simulator::RecordFormat;
using simulator::ReportedCount;
using simulator::SimulatorOptions;
using simulator::TerminalSimulator;
using Clock = std::chrono::steady_clock;

// Short enough for fault tests to finish quickly, long enough for a loaded test machine.
constexpr auto short_timeout = 300ms;

// The only commands a read-only client may ever send, written out here on purpose: connect,
// auth, sizes, the buffered read, free data, exit, and the reads of an option, the firmware
// version and the clock.
bool allowed(std::uint16_t command)
{
    return command == 1000 || command == 1102 || command == 50 || command == 1503 ||
           command == 1504 || command == 1502 || command == 1001 || command == 11 ||
           command == 1100 || command == 201;
}

std::vector<Punch> numbered_punches(std::size_t count)
{
    auto punches = simulator::spread_punches(count, PunchTime{2024, 3, 1, 8, 0, 0}, 24h * 60);
    for (std::size_t i = 0; i < punches.size(); ++i) {
        punches[i].status = static_cast<int>(i % 16);
        punches[i].state = static_cast<int>(i % 6);
    }
    return punches;
}

std::vector<AttendanceRecord> expected_records(const std::vector<Punch>& punches)
{
    std::vector<AttendanceRecord> records;
    for (const Punch& p : punches) {
        records.push_back(AttendanceRecord{p.user_id, p.time, p.status, p.state});
    }
    return records;
}

MATCHER_P(SameRecords, expected, "")
{
    if (arg.size() != expected.size()) {
        *result_listener << "has " << arg.size() << " records, expected " << expected.size();
        return false;
    }
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i].user_id != expected[i].user_id || arg[i].time != expected[i].time ||
            arg[i].status != expected[i].status || arg[i].state != expected[i].state) {
            *result_listener << "record " << i << " differs (user id '" << arg[i].user_id << "')";
            return false;
        }
    }
    return true;
}

class TerminalClientTest : public ::testing::Test
{
protected:
    TerminalSimulator& start(SimulatorOptions options = {})
    {
        simulators_.push_back(std::make_unique<TerminalSimulator>(options));
        return *simulators_.back();
    }

    SessionOptions session(const TerminalSimulator& sim, std::chrono::milliseconds timeout = 5s,
                           std::uint32_t key = 0)
    {
        SessionOptions options{"127.0.0.1", sim.port(), timeout, key, {}};
        options.on_warning = [this](std::string_view text) { warnings_.emplace_back(text); };
        return options;
    }

    // A whole session; `transport` receives the one it went over.
    std::vector<AttendanceRecord> read_all(const SessionOptions& options,
                                           std::string* transport = nullptr)
    {
        TerminalClient client(options);
        client.connect();
        if (transport != nullptr) {
            *transport = client.transport();
        }
        auto records = client.read_attendance();
        last_skipped_ = client.skipped_records();
        client.disconnect();
        return records;
    }

    // Runs a whole session that must fail; returns the error text and checks it came in time.
    std::string failure_of(const SessionOptions& options)
    {
        const auto started = Clock::now();
        std::string text = "no error";
        try {
            (void)read_all(options);
        } catch (const TerminalError& e) {
            text = e.what();
        }
        // Generous: each wait is bounded by the time-out, a failing session has few waits, and
        // a busy machine may add seconds; a wait without a bound would show far beyond it.
        EXPECT_LT(Clock::now() - started, options.timeout * 10 + 20s) << text;
        return text;
    }

    void TearDown() override
    {
        for (const auto& sim : simulators_) {
            for (const std::uint16_t command : sim->command_log()) {
                EXPECT_TRUE(allowed(command)) << "the client sent command " << command;
            }
            EXPECT_EQ(sim->bad_checksums_received(), 0U);
        }
    }

    std::vector<std::unique_ptr<TerminalSimulator>> simulators_;
    std::vector<std::string> warnings_;
    std::size_t last_skipped_ = 0;
};

TEST_F(TerminalClientTest, ReadsEveryRecordFormat)
{
    struct Case
    {
        RecordFormat format;
        bool time_at_offset_4;
        int user_record_size;
    };
    const std::vector<Case> cases{
        {RecordFormat::bytes40, false, 72}, {RecordFormat::bytes49, false, 72},
        {RecordFormat::bytes16, false, 72}, {RecordFormat::bytes8, false, 72},
        {RecordFormat::bytes8, true, 72},   {RecordFormat::bytes8, false, 28}};
    const auto punches = numbered_punches(300);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        SimulatorOptions options;
        options.format = c.format;
        options.time_at_offset_4 = c.time_at_offset_4;
        options.user_record_size = c.user_record_size;
        auto& sim = start(options);
        sim.set_punches(punches);
        EXPECT_THAT(read_all(session(sim)), SameRecords(expected_records(punches)));
        const auto log = sim.command_log();
        // The user table is read only to map the 8-byte records' user numbers.
        EXPECT_EQ(std::count(log.begin(), log.end(), 1503),
                  c.format == RecordFormat::bytes8 ? 2 : 1);
        EXPECT_EQ(log.back(), 1001);
    }
}

TEST_F(TerminalClientTest, ReadsInlineAndBufferedTablesOfOneAndManyChunks)
{
    struct Case
    {
        const char* name;
        std::size_t punches;
        std::size_t inline_threshold;
        std::size_t fragment_size;
        bool fragment_counter;
    };
    const std::vector<Case> cases{
        {"inline", 20, 1024, 1008, true},
        {"buffered, one chunk", 20, 0, 1008, true},
        {"three chunks of 1008-byte fragments", 3750, 1024, 1008, true},
        {"three chunks, each in one DATA", 3750, 1024, 0, true},
        {"fragments carrying the session id", 3750, 1024, 1008, false},
        {"odd fragment size", 1637, 1024, 333, true},
        {"a whole table inline", 3750, 1U << 20U, 1008, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatorOptions options;
        options.inline_threshold = c.inline_threshold;
        options.fragment_size = c.fragment_size;
        options.fragment_counter = c.fragment_counter;
        auto& sim = start(options);
        const auto punches = numbered_punches(c.punches);
        sim.set_punches(punches);
        EXPECT_THAT(read_all(session(sim)), SameRecords(expected_records(punches)));
    }
}

TEST_F(TerminalClientTest, ReadsFramesSplitAtEveryByteBoundary)
{
    // Every byte is its own write, a moment apart, so every frame reaches the client cut at
    // every boundary; then frames in pieces of 7 bytes, cutting across frames.
    for (const std::size_t piece : {1U, 7U}) {
        SimulatorOptions options;
        options.inline_threshold = 0;
        options.write_size = piece;
        options.write_pause = 1ms;
        auto& sim = start(options);
        const auto punches = numbered_punches(3);
        sim.set_punches(punches);
        EXPECT_THAT(read_all(session(sim)), SameRecords(expected_records(punches))) << piece;
    }
}

TEST_F(TerminalClientTest, ReadsAnEmptyTableAndCountsThatAreOff)
{
    auto& empty = start();
    EXPECT_TRUE(read_all(session(empty)).empty());

    for (const auto count : {ReportedCount::zero, ReportedCount::one_less}) {
        SimulatorOptions options;
        options.reported_count = count;
        auto& sim = start(options);
        const auto punches = numbered_punches(3);
        sim.set_punches(punches);
        EXPECT_THAT(read_all(session(sim)), SameRecords(expected_records(punches)));
    }
}

TEST_F(TerminalClientTest, AuthenticatesWithTheCommKey)
{
    SimulatorOptions options;
    options.comm_key = 45;
    auto& sim = start(options);
    sim.set_punches(numbered_punches(2));
    EXPECT_EQ(read_all(session(sim, 5s, 45)).size(), 2U);
    EXPECT_THAT(sim.command_log(), ::testing::Contains(1102));

    EXPECT_EQ(failure_of(session(sim, 5s, 12)),
              "unauthenticated: the terminal rejected the communication key");
    EXPECT_EQ(failure_of(session(sim, 5s, 0)),
              "unauthenticated: the terminal rejected the communication key");

    SimulatorOptions zero_key;
    zero_key.comm_key = 0;
    auto& asks_for_zero = start(zero_key);
    EXPECT_TRUE(read_all(session(asks_for_zero)).empty());
}

TEST_F(TerminalClientTest, EachFaultEndsInAClearErrorWithinTheTimeOut)
{
    struct Case
    {
        Fault fault;
        const char* error;
    };
    const std::string timed_out = "timed out after 0.3 s waiting for the terminal";
    const std::vector<Case> cases{
        {{FaultKind::refuse}, "connection refused"},
        {{FaultKind::close_at_accept}, "the terminal closed the connection"},
        {{FaultKind::stall_at_accept}, timed_out.c_str()},
        {{FaultKind::close_after_chunks, 1}, "the terminal closed the connection"},
        {{FaultKind::stall_after_chunks, 1}, timed_out.c_str()},
        {{FaultKind::bad_magic, 0},
         "unsupported protocol: the peer does not answer with terminal frames"},
        {{FaultKind::bad_magic, 2}, "malformed frame from the terminal: bad magic"},
        {{FaultKind::bad_length, 1}, "malformed frame from the terminal: bad length"},
        {{FaultKind::trickle, 0, 40ms}, timed_out.c_str()},
        {{FaultKind::huge_table},
         "the terminal announced a table of 4026531840 bytes, more than the 67108864 "
         "bytes a terminal can hold"},
        {{FaultKind::endless_data}, "the terminal sent more data than the chunk holds"},
        {{FaultKind::event_flood}, timed_out.c_str()},
        {{FaultKind::reject_prepare}, "the terminal refused to send its attendance records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault.kind));
        auto& sim = start();
        sim.set_punches(numbered_punches(3750)); // three chunks
        sim.fail(c.fault);
        // Faults that end in their own error get a long time-out, so that a busy test machine
        // cannot turn them into time-outs.
        const auto timeout = c.error == timed_out ? short_timeout : 5000ms;
        EXPECT_EQ(failure_of(session(sim, timeout)), c.error);
        if (c.fault.kind == FaultKind::huge_table || c.fault.kind == FaultKind::reject_prepare) {
            // Refusals leave the stream in step: the client still frees the buffer and exits.
            EXPECT_EQ(sim.command_log().back(), 1001);
        }
    }
}

std::size_t read_buffer_requests(const TerminalSimulator& sim)
{
    const auto log = sim.command_log();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), 1504));
}

// A chunk that stalls or comes short once is asked for again; the rest of the table is not.
TEST_F(TerminalClientTest, AsksAgainForAChunkThatStalledOrCameShortOnce)
{
    const auto punches = numbered_punches(3750); // three chunks
    for (const auto kind : {FaultKind::stall_chunk_once, FaultKind::short_chunk_once}) {
        for (const std::size_t chunk : {0U, 2U}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " at chunk " << chunk);
            auto& sim = start();
            sim.set_punches(punches);
            sim.fail(Fault{kind, chunk});
            // The stall costs one time-out; a second is far beyond a loopback answer.
            EXPECT_THAT(read_all(session(sim, 1s)), SameRecords(expected_records(punches)));
            EXPECT_EQ(read_buffer_requests(sim), 4U);
            EXPECT_EQ(sim.command_log().back(), 1001);
        }
    }
    EXPECT_THAT(warnings_, ::testing::Contains(::testing::HasSubstr(
                               "the chunk at byte 130944 came on attempt 2 (the first: the "
                               "terminal ended a chunk early)")));
}

// Three attempts at one chunk, then the read fails; the read's overall limit cuts the attempts
// short.
TEST_F(TerminalClientTest, GivesUpOnAChunkAfterThreeAttemptsOrAtTheReadsLimit)
{
    auto& sim = start();
    sim.set_punches(numbered_punches(3750));
    sim.fail(Fault{FaultKind::stall_after_chunks, 1});
    EXPECT_EQ(failure_of(session(sim, short_timeout)),
              "timed out after 0.3 s waiting for the terminal");
    EXPECT_EQ(read_buffer_requests(sim), 1U + 3U);

    auto& limited = start();
    limited.set_punches(numbered_punches(3750));
    limited.fail(Fault{FaultKind::stall_after_chunks, 1});
    SessionOptions options = session(limited, 1s);
    options.read_limit = 1500ms;
    EXPECT_EQ(failure_of(options), "the terminal took longer than 1.5 s to send its records");
    EXPECT_EQ(read_buffer_requests(limited), 1U + 2U);
    // The error alone tells of a chunk that never came.
    EXPECT_THAT(warnings_, ::testing::IsEmpty());
}

TEST_F(TerminalClientTest, NamesTheTimeOutInWholeSecondsWhenItIsWhole)
{
    auto& sim = start();
    sim.fail(Fault{FaultKind::stall_at_accept});
    EXPECT_EQ(failure_of(session(sim, 1s)), "timed out after 1 s waiting for the terminal");
}

TEST_F(TerminalClientTest, ConnectsToATerminalGivenByName)
{
    auto& sim = start();
    sim.add_punch("1001", PunchTime{2024, 2, 29, 23, 59, 59});
    auto options = session(sim);
    options.address = "localhost";
    EXPECT_EQ(read_all(options).size(), 1U);
}

// Each answer arrives well within the time-out, but the whole table would take many seconds:
// the read's own limit ends it, and the session is still closed properly.
TEST_F(TerminalClientTest, AReadThatTricklesOnIsCutAtItsLimit)
{
    auto& sim =
        start(SimulatorOptions{.inline_threshold = 0, .write_size = 256, .write_pause = 20ms});
    sim.set_punches(numbered_punches(12000)); // 480 000 bytes at 12.8 KB/s: about 37 s
    SessionOptions options = session(sim, 1s);
    options.read_limit = 1500ms;
    const auto started = Clock::now();
    EXPECT_EQ(failure_of(options), "the terminal took longer than 1.5 s to send its records");
    // Far below the whole table's time, and wide enough for a busy machine.
    EXPECT_LT(Clock::now() - started, 20s);
}

TEST_F(TerminalClientTest, ARefusingTerminalAcceptsAgainOnceTheFaultIsCleared)
{
    auto& sim = start();
    sim.fail(Fault{FaultKind::refuse});
    EXPECT_EQ(failure_of(session(sim)), "connection refused");
    sim.fail(Fault{});
    EXPECT_TRUE(read_all(session(sim)).empty());
}

TEST_F(TerminalClientTest, SkipsEventsStaleRepliesAndBadChecksums)
{
    const auto punches = numbered_punches(3750);
    for (const auto fault : {Fault{FaultKind::noise}, Fault{FaultKind::bad_checksum, 3}}) {
        SimulatorOptions options;
        options.session_id = 0x1A2B;
        auto& sim = start(options);
        sim.set_punches(punches);
        sim.fail(fault);
        EXPECT_THAT(read_all(session(sim)), SameRecords(expected_records(punches)));
    }
    EXPECT_THAT(warnings_, ::testing::ElementsAre(::testing::HasSubstr("wrong checksum")));
}

TEST_F(TerminalClientTest, ReachesSimulatorsOnSeveralLoopbackAddresses)
{
    const std::string addresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    std::vector<TerminalSimulator*> sims;
    for (const auto& address : addresses) {
        SimulatorOptions options;
        options.address = address;
        sims.push_back(&start(options));
        sims.back()->add_punch(std::to_string(sims.size()), PunchTime{2024, 5, 1, 8, 0, 0});
    }
    for (std::size_t i = 0; i < sims.size(); ++i) {
        SessionOptions options = session(*sims[i]);
        options.address = addresses[i];
        const auto records = read_all(options);
        ASSERT_EQ(records.size(), 1U) << addresses[i];
        EXPECT_EQ(records[0].user_id, std::to_string(i + 1));
    }
}

TEST_F(TerminalClientTest, SkipsRecordsWithImpossibleDatesAndRejectsUnknownFormats)
{
    auto& sim = start();
    sim.add_punch("1001", PunchTime{2024, 2, 28, 8, 0, 0});
    sim.add_punch("1001", PunchTime{2024, 2, 31, 8, 0, 0}); // the packed form can hold it
    sim.add_punch("1002", PunchTime{2024, 3, 1, 8, 0, 0});
    const auto records = read_all(session(sim));
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[1].user_id, "1002");
    EXPECT_EQ(last_skipped_, 1U);
    EXPECT_THAT(warnings_, ::testing::IsEmpty()) << "the count is the caller's to report";

    auto& garbled = start();
    garbled.set_raw_records(std::vector<std::uint8_t>(7, 0x41), 1);
    EXPECT_EQ(failure_of(session(garbled)), "unknown attendance record format: 7 record bytes do "
                                            "not hold the 1 records the terminal reported");
    EXPECT_THAT(warnings_, ::testing::ElementsAre("the attendance table begins 41414141414141"));
    // The stream was still in step, so the session was ended properly.
    EXPECT_EQ(garbled.command_log().back(), 1001);
}

TEST_F(TerminalClientTest, ServesSeveralClientsAtOnce)
{
    auto& sim = start();
    const auto punches = numbered_punches(5000);
    sim.set_punches(punches);
    std::vector<std::future<std::vector<AttendanceRecord>>> reads;
    for (int i = 0; i < 4; ++i) {
        reads.push_back(std::async(std::launch::async, [&] { return read_all(session(sim)); }));
    }
    for (auto& read : reads) {
        EXPECT_THAT(read.get(), SameRecords(expected_records(punches)));
    }
    EXPECT_EQ(sim.connections_accepted(), 4U);
}

TEST_F(TerminalClientTest, ASecondSessionFailsWhileTheTerminalTakesOneClientAtATime)
{
    SimulatorOptions options;
    options.one_client_at_a_time = true;
    auto& sim = start(options);
    TerminalClient first(session(sim));
    first.connect();
    EXPECT_EQ(failure_of(session(sim)), "the terminal closed the connection");
    EXPECT_TRUE(first.read_attendance().empty());
    first.disconnect();
    EXPECT_TRUE(read_all(session(sim)).empty());
}

TEST_F(TerminalClientTest, ReadsTheFactsAndLeavesRefusedOnesUnknown)
{
    SimulatorOptions told;
    told.serial_number = "A7K1234567";
    told.firmware = "Ver 6.81  Apr 28 2015";
    told.clock_offset = -7min;
    told.record_capacity = 1000;
    SimulatorOptions silent;
    silent.serial_number.clear();
    silent.firmware.clear();
    for (const SimulatorOptions& options : {told, silent}) {
        TerminalSimulator& sim = start(options);
        sim.set_punches(numbered_punches(900));
        TerminalClient client(session(sim));
        client.connect();
        const TerminalFacts facts = client.read_facts();
        const auto records = client.read_attendance();
        const auto summary = client.last_read();
        client.disconnect();

        EXPECT_EQ(records.size(), 900U) << "a refused fact must not stop the read";
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(summary->records, 900U);
        EXPECT_EQ(summary->record_capacity, options.record_capacity);
        EXPECT_EQ(summary->records_free, options.record_capacity - 900);
        EXPECT_EQ(summary->skipped_unreadable, 0U);
        if (options.serial_number.empty()) {
            EXPECT_EQ(facts.serial_number, std::nullopt);
            EXPECT_EQ(facts.firmware, std::nullopt);
        } else {
            EXPECT_EQ(facts.serial_number, "A7K1234567");
            EXPECT_EQ(facts.firmware, "Ver 6.81  Apr 28 2015");
        }
        ASSERT_TRUE(facts.clock.has_value());
        EXPECT_LE(facts.clock_asked, facts.clock_answered);
        const auto expected =
            simulator::add_seconds(simulator::local_now(), options.clock_offset.count());
        const auto seconds_of = [](const PunchTime& t) {
            const std::chrono::sys_days date{std::chrono::year{t.year} /
                                             std::chrono::month{unsigned(t.month)} /
                                             std::chrono::day{unsigned(t.day)}};
            return date.time_since_epoch().count() * 86400LL + ((t.hour * 60LL) + t.minute) * 60 +
                   t.second;
        };
        // Within a minute: the test's own clock reading comes a little after the terminal's.
        EXPECT_LE(std::abs(seconds_of(*facts.clock) - seconds_of(expected)), 60);
    }
}

TEST_F(TerminalClientTest, SetsTheClockOnlyWhenAskedAndOverUdpToo)
{
    for (const bool udp : {false, true}) {
        SimulatorOptions options;
        options.udp = udp;
        options.clock_offset = std::chrono::hours(-26);
        // Not through start(): the fixture holds its simulators to read-only commands.
        TerminalSimulator sim(options);
        TerminalClient client(session(sim));
        client.connect();
        (void)client.read_facts();
        (void)client.read_attendance();
        EXPECT_EQ(sim.clock_offset(), std::chrono::hours(-26));
        const PunchTime wanted = simulator::add_seconds(simulator::local_now(), 3600);
        EXPECT_TRUE(client.set_clock(wanted));
        const auto facts = client.read_facts();
        client.disconnect();
        ASSERT_TRUE(facts.clock.has_value());
        EXPECT_LE(std::abs(simulator::seconds_between(wanted, *facts.clock)), 5) << udp;
        EXPECT_LE(std::abs(sim.clock_offset().count() - 3600), 5) << udp;
        const auto log = sim.command_log();
        EXPECT_EQ(std::count(log.begin(), log.end(), std::uint16_t{202}), 1) << udp;
    }
    TerminalSimulator refusing;
    refusing.fail({simulator::FaultKind::refuse_set_time});
    TerminalClient client(session(refusing));
    client.connect();
    EXPECT_FALSE(client.set_clock(simulator::local_now()));
    EXPECT_NO_THROW((void)client.read_facts()) << "the session goes on after a refusal";
    client.disconnect();
    TerminalClient unconnected(session(refusing));
    EXPECT_THROW((void)unconnected.set_clock(simulator::local_now()), TerminalError);
}

TEST_F(TerminalClientTest, RefusesBadPortsAndReadsBeforeConnecting)
{
    for (const int port : {0, -1, 65536}) {
        EXPECT_THROW(TerminalClient(SessionOptions{"127.0.0.1", port}), TerminalError) << port;
    }
    auto& sim = start();
    TerminalClient client(session(sim));
    EXPECT_THROW((void)client.read_attendance(), TerminalError);
    EXPECT_NO_THROW(client.disconnect());
}

// Over UDP: a simulator that listens on UDP only, so the client's TCP connect is refused and it
// falls back. Its UDP chunks are 16384 bytes: a table of 3750 40-byte records takes 10 of them.
SimulatorOptions over_udp(SimulatorOptions options = {})
{
    options.udp = true;
    return options;
}

constexpr std::size_t udp_chunks_of_3750 = 10;

TEST_F(TerminalClientTest, FallsBackToUdpOnlyWhenTcpIsRefused)
{
    std::string transport;
    auto& udp_only = start(over_udp());
    udp_only.add_punch("1001", PunchTime{2024, 2, 29, 23, 59, 59});
    EXPECT_EQ(read_all(session(udp_only), &transport).size(), 1U);
    EXPECT_EQ(transport, "udp");

    auto& tcp = start();
    tcp.add_punch("1001", PunchTime{2024, 2, 29, 23, 59, 59});
    EXPECT_EQ(read_all(session(tcp), &transport).size(), 1U);
    EXPECT_EQ(transport, "tcp");

    // TCP refused and a closed UDP port: the refusal.
    auto& refusing = start(over_udp());
    refusing.fail(Fault{FaultKind::refuse});
    EXPECT_EQ(failure_of(session(refusing, short_timeout)), "connection refused");
}

TEST_F(TerminalClientTest, ReadsEveryRecordFormatOverUdp)
{
    struct Case
    {
        const char* name;
        SimulatorOptions options;
        std::size_t punches;
        std::size_t chunks;
    };
    const std::vector<Case> cases{
        {"40 bytes, many chunks", over_udp(), 3750, udp_chunks_of_3750},
        {"49 bytes", over_udp({.format = RecordFormat::bytes49}), 300, 1},
        {"16 bytes", over_udp({.format = RecordFormat::bytes16}), 300, 1},
        {"8 bytes, 28-byte users",
         over_udp({.format = RecordFormat::bytes8, .user_record_size = 28}), 300, 1},
        {"8 bytes, time at offset 4",
         over_udp({.format = RecordFormat::bytes8, .time_at_offset_4 = true}), 300, 1},
        {"fragments carrying the session id", over_udp({.fragment_counter = false}), 3750,
         udp_chunks_of_3750},
        {"fragments all carrying 0", over_udp({.fragment_field = 0}), 3750, udp_chunks_of_3750},
        {"a table inline in many datagrams", over_udp({.inline_threshold = 1U << 20U}), 3750, 0},
        {"a table inline in one datagram", over_udp(), 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& sim = start(c.options);
        const auto punches = numbered_punches(c.punches);
        sim.set_punches(punches);
        std::string transport;
        EXPECT_THAT(read_all(session(sim), &transport), SameRecords(expected_records(punches)));
        EXPECT_EQ(transport, "udp");
        EXPECT_EQ(read_buffer_requests(sim), c.chunks);
        EXPECT_EQ(sim.command_log().back(), 1001);
    }
}

TEST_F(TerminalClientTest, AuthenticatesWithTheCommKeyOverUdp)
{
    auto& sim = start(over_udp({.comm_key = 45}));
    sim.set_punches(numbered_punches(2));
    EXPECT_EQ(read_all(session(sim, 5s, 45)).size(), 2U);
    EXPECT_THAT(sim.command_log(), ::testing::Contains(1102));
    EXPECT_EQ(failure_of(session(sim, 5s, 12)),
              "unauthenticated: the terminal rejected the communication key");
}

// Datagrams of one session: 0 the connect answer, 1 the counts, 2 the table's descriptor, then
// for the first chunk 3 PREPARE_DATA, 4..19 sixteen DATA fragments, 20 the closing ACK.
TEST_F(TerminalClientTest, MendsLostRepeatedAndReorderedDatagrams)
{
    struct Case
    {
        const char* name;
        Fault fault;
        bool fragment_counter;
        std::size_t chunk_requests;
    };
    const std::vector<Case> cases{
        {"a lost DATA fragment: the chunk comes short",
         {FaultKind::drop_datagram, 5},
         true,
         udp_chunks_of_3750 + 1},
        {"a lost closing ACK: the chunk times out",
         {FaultKind::drop_datagram, 20},
         true,
         udp_chunks_of_3750 + 1},
        // Numbered fragments count only after an answer with the session's id: without it
        // they could be another session's, and the chunk is asked for again.
        {"a lost PREPARE_DATA before numbered fragments",
         {FaultKind::drop_datagram, 3},
         true,
         udp_chunks_of_3750 + 1},
        {"a lost PREPARE_DATA before fragments with the session id is not needed",
         {FaultKind::drop_datagram, 3},
         false,
         udp_chunks_of_3750},
        {"a repeated numbered fragment is dropped",
         {FaultKind::duplicate_datagram, 5},
         true,
         udp_chunks_of_3750},
        {"a repeated ACK is stale", {FaultKind::duplicate_datagram, 20}, true, udp_chunks_of_3750},
        {"a repeated announcement", {FaultKind::duplicate_datagram, 3}, true, udp_chunks_of_3750},
        {"a repeated unnumbered fragment is a copy of the one before",
         {FaultKind::duplicate_datagram, 5},
         false,
         udp_chunks_of_3750},
        {"reordered numbered fragments are put in order",
         {FaultKind::reorder_datagrams, 5},
         true,
         udp_chunks_of_3750},
        {"answers from another port are not taken",
         {FaultKind::stranger},
         true,
         udp_chunks_of_3750},
    };
    const auto punches = numbered_punches(3750);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& sim = start(over_udp({.fragment_counter = c.fragment_counter}));
        sim.set_punches(punches);
        sim.fail(c.fault);
        // A lost ACK costs one time-out; a second is far beyond a loopback answer.
        EXPECT_THAT(read_all(session(sim, 1s)), SameRecords(expected_records(punches)));
        EXPECT_EQ(read_buffer_requests(sim), c.chunk_requests);
    }
}

std::size_t commands_of(const TerminalSimulator& sim, std::uint16_t command)
{
    const auto log = sim.command_log();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), command));
}

// 300 punches of 40-byte records as firmware leaves them: every 50th record (2 %) with stray
// bytes after the NUL that ends its user id, every 20th (5 %) with an empty user id.
std::vector<Punch> punches_with_empty_ids()
{
    auto punches = numbered_punches(300);
    for (std::size_t i = 7; i < punches.size(); i += 20) {
        punches[i].user_id.clear();
    }
    return punches;
}

// The size of the records is what the table's bytes and the terminal's count agree on: stray
// bytes after a user id and empty ids change nothing, over TCP and UDP, buffered or inline.
// Datagrams over UDP: 0 the connect answer, 1 the counts, 2 the descriptor (or the first piece
// of an inline table), 3 PREPARE_DATA, then the 12 DATA fragments of the one chunk.
TEST_F(TerminalClientTest, ReadsEveryRecordWhateverFollowsTheUserIds)
{
    struct Case
    {
        const char* name;
        SimulatorOptions options;
        Fault fault;
    };
    const SimulatorOptions junk{.junk_after_user_id = 50};
    SimulatorOptions inline_junk = junk;
    inline_junk.inline_threshold = 1U << 20U;
    const std::vector<Case> cases{
        {"TCP, buffered", junk, {}},
        {"TCP, inline", inline_junk, {}},
        {"UDP, reordered fragments", over_udp(junk), {FaultKind::reorder_datagrams, 6}},
        {"UDP, inline", over_udp(inline_junk), {}},
    };
    const auto punches = punches_with_empty_ids();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& sim = start(c.options);
        sim.set_punches(punches);
        sim.fail(c.fault);
        EXPECT_THAT(read_all(session(sim)), SameRecords(expected_records(punches)));
        EXPECT_EQ(last_skipped_, 0U);
        EXPECT_EQ(commands_of(sim, 50), 1U) << "the count fitted the table at once";
    }
    EXPECT_THAT(warnings_, ::testing::IsEmpty());
}

// An inline table over UDP is put together by position: a repeated datagram is dropped, and a
// table whose pieces do not add up (a datagram lost) is asked for again, never decoded as it is.
// Datagrams: 0 the connect answer, 1 the counts, 2..13 the table's pieces.
TEST_F(TerminalClientTest, PutsAnInlineTableOverUdpTogetherByPosition)
{
    struct Case
    {
        const char* name;
        Fault fault;
        std::size_t table_requests;
    };
    const std::vector<Case> cases{
        {"a repeated piece", {FaultKind::duplicate_datagram, 5}, 1},
        {"a repeated first piece", {FaultKind::duplicate_datagram, 2}, 1},
        {"a lost piece", {FaultKind::drop_datagram, 7}, 2},
        {"a lost last piece", {FaultKind::drop_datagram, 13}, 2},
    };
    auto punches = numbered_punches(300);
    for (std::size_t i = 0; i < punches.size(); ++i) {
        punches[i].user_id = "u" + std::to_string(i); // every punch told apart by its user
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warnings_.clear();
        auto& sim = start(over_udp({.inline_threshold = 1U << 20U}));
        sim.set_punches(punches);
        sim.fail(c.fault);
        // A lost piece costs one time-out; a second is far beyond a loopback answer.
        EXPECT_THAT(read_all(session(sim, 1s)), SameRecords(expected_records(punches)));
        EXPECT_EQ(commands_of(sim, 1503), c.table_requests);
        EXPECT_EQ(warnings_.size(), c.table_requests - 1) << ::testing::PrintToString(warnings_);
    }
}

// A terminal that reports 3 records but sends 1.2 MB: refused from the size it announces or
// the frame's length, before the table is read, however the table comes.
TEST_F(TerminalClientTest, RefusesATableBeyondWhatTheTerminalReported)
{
    std::vector<std::uint8_t> big(40U * 30000U, 0);
    const std::string limit = "more than the 516 bytes its reported count allows";
    struct Case
    {
        const char* name;
        SimulatorOptions options;
        std::string error;
    };
    const std::vector<Case> cases{
        {"buffered", {}, "the terminal announced a table of 1200004 bytes, " + limit},
        {"inline over TCP",
         {.inline_threshold = 1U << 24U},
         "the terminal sent a table of 1200004 bytes, " + limit},
        {"inline over UDP", over_udp({.inline_threshold = 1U << 24U}),
         "the terminal sent a table of 1200004 bytes, " + limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& sim = start(c.options);
        sim.set_raw_records(big, 3);
        EXPECT_EQ(failure_of(session(sim)), c.error);
        EXPECT_EQ(commands_of(sim, 1504), 0U);
    }
    // The buffered refusal leaves the stream in step: the buffer is freed and the session ended.
    EXPECT_EQ(simulators_[0]->command_log().back(), 1001);
    EXPECT_EQ(commands_of(*simulators_[0], 1502), 1U);
    // Within the bound the same table is read.
    auto& fitting = start();
    fitting.set_raw_records(big, 30000);
    EXPECT_EQ(read_all(session(fitting)).size(), 30000U); // 2000-01-01 00:00:00, empty ids
}

// Over UDP a datagram from the terminal's address and port that carries another session id
// (an old session, another client's answers) is not an answer to this session.
TEST_F(TerminalClientTest, DropsDatagramsOfAnotherSession)
{
    auto& sim = start(over_udp());
    const auto punches = numbered_punches(3750);
    sim.set_punches(punches);
    sim.fail(Fault{FaultKind::wrong_session});
    EXPECT_THAT(read_all(session(sim)), SameRecords(expected_records(punches)));
    EXPECT_EQ(read_buffer_requests(sim), udp_chunks_of_3750);
}

// A table short of the terminal's count is asked for once more, with the count: a table that
// comes whole then is all there is to it; one that stays short is returned as it is, with a
// warning and the number missing. Records beyond the count (punches made during the read) are
// no reason to ask again.
TEST_F(TerminalClientTest, AsksOnceMoreForATableShortOfTheCountAndSaysWhenItStaysShort)
{
    struct Case
    {
        const char* name;
        SimulatorOptions options;
        Fault fault;
        std::size_t missing; ///< records the client returns short of the table's 5
        std::size_t reads;   ///< of the count and of the table each
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases{
        {"one record short, twice",
         {},
         {FaultKind::short_table, 1},
         1,
         2,
         {"the terminal reported 5 records but sent 4"}},
        {"inline over UDP, two short",
         over_udp({.inline_threshold = 1U << 20U}),
         {FaultKind::short_table, 2},
         2,
         2,
         {"the terminal reported 5 records but sent 3"}},
        {"an empty table for a count of 5",
         {},
         {FaultKind::short_table, 5},
         5,
         2,
         {"the terminal reported 5 records but sent 0"}},
        {"short once, whole when asked again", {}, {FaultKind::short_table_once, 1}, 0, 2, {}},
        {"one record beyond the count", {.reported_count = ReportedCount::one_less}, {}, 0, 1, {}},
    };
    const auto punches = numbered_punches(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warnings_.clear();
        auto& sim = start(c.options);
        sim.set_punches(punches);
        sim.fail(c.fault);
        TerminalClient client(session(sim));
        client.connect();
        const auto records = client.read_attendance();
        const auto summary = client.last_read();
        client.disconnect();
        // The short table lacks its first records.
        const std::vector<Punch> sent(punches.begin() + static_cast<std::ptrdiff_t>(c.missing),
                                      punches.end());
        EXPECT_THAT(records, SameRecords(expected_records(sent)));
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(summary->records_missing, c.missing);
        EXPECT_EQ(commands_of(sim, 50), c.reads);
        EXPECT_EQ(commands_of(sim, 1503), c.reads);
        EXPECT_EQ(warnings_, c.warnings);
    }
}

// Over UDP a datagram of another session that answers a table or chunk request first, with the
// request's reply id and data that would make a table, is not the terminal's data: the answer
// must carry this session's id, and fragment numbers count only after it.
TEST_F(TerminalClientTest, TakesNoTableFromADatagramOfAnotherSession)
{
    struct Case
    {
        const char* name;
        SimulatorOptions options;
        std::size_t punches;
    };
    const std::vector<Case> cases{
        {"inline", over_udp({.inline_threshold = 1U << 20U}), 5},
        {"buffered, many chunks", over_udp(), 3750},
        {"buffered, fragments carrying the session id", over_udp({.fragment_counter = false}), 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& sim = start(c.options);
        const auto punches = numbered_punches(c.punches);
        sim.set_punches(punches);
        sim.fail(Fault{FaultKind::forged_data});
        EXPECT_THAT(read_all(session(sim)), SameRecords(expected_records(punches)));
        EXPECT_EQ(commands_of(sim, 1503), 1U) << "the table came at the first request";
    }
    EXPECT_THAT(warnings_, ::testing::IsEmpty());
}

// A terminal that refuses TCP and never answers over UDP is one that refuses: the error of
// the TCP connect, once the UDP wait is over. One that stops answering later gives the time-out.
TEST_F(TerminalClientTest, AUdpTerminalThatStopsAnsweringTimesOut)
{
    auto& silent = start(over_udp());
    silent.fail(Fault{FaultKind::stall_at_accept});
    const auto started = Clock::now();
    EXPECT_EQ(failure_of(session(silent, short_timeout)), "connection refused");
    EXPECT_GE(Clock::now() - started, short_timeout);
    EXPECT_THAT(silent.command_log(), ::testing::ElementsAre(1000));

    const std::string timed_out = "timed out after 0.3 s waiting for the terminal";
    auto& stalling = start(over_udp());
    stalling.set_punches(numbered_punches(3750));
    stalling.fail(Fault{FaultKind::stall_after_chunks, 1});
    EXPECT_EQ(failure_of(session(stalling, short_timeout)), timed_out);
    EXPECT_EQ(read_buffer_requests(stalling), 1U + 3U);

    auto& silent_after_connect = start(over_udp());
    silent_after_connect.fail(Fault{FaultKind::event_flood});
    EXPECT_EQ(failure_of(session(silent_after_connect, short_timeout)), timed_out);
}

} // namespace
} // namespace velkora::terminal
