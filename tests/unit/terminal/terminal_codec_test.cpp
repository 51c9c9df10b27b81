// The packet codec against bytes recorded from real terminals and the protocol's worked values.
#include "frame_file.h"
#include "terminal/punch_time_text.h"
#include "terminal/terminal_codec.h"

#include <climits>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <numeric>

namespace velkora::terminal {
namespace {

using test::from_hex;
using test::read_frame_file;
using test::RecordedBytes;
using test::Sender;

// Loads every recorded frame of a file and keeps only the chosen sender's frames, in recorded
// order. A test can then replay one side of the conversation.
std::vector<RecordedBytes> frames_of(const std::string& file, Sender sender)
{
    auto entries = read_frame_file(file);
    std::erase_if(entries, [sender](const RecordedBytes& e) { return e.sender != sender; });
    return entries;
}

// Feeds `stream` to a reader in pieces of the given sizes (the last size repeats) and
// returns every packet's command, reply id and data.
struct Received
{
    // One decoded packet's fields, with its data copied into an owned vector. The result stays
    // usable after the reader created inside feed is gone.
    std::uint16_t command;
    std::uint16_t session;
    std::uint16_t reply_id;
    std::vector<std::uint8_t> data;
    // The reader reports a bad checksum in this flag instead of dropping the packet, so tests can
    // check good and bad sums alike.
    bool checksum_ok;
};

std::vector<Received> feed(const std::vector<std::uint8_t>& stream,
                           const std::vector<std::size_t>& pieces)
{
    FrameReader reader;
    std::vector<Received> packets;
    std::size_t at = 0;
    // i counts reads and at counts bytes appended. The loop ends once the whole stream has been
    // appended, whatever the piece sizes.
    for (std::size_t i = 0; at < stream.size(); ++i) {
        // An index past the list reuses its last size, and the final piece is clipped to what is
        // left. For example, pieces {232, 256} on 1000 bytes give reads of 232, 256, 256 and 256.
        const std::size_t size =
            std::min(pieces[std::min(i, pieces.size() - 1)], stream.size() - at);
        reader.append(Bytes(stream.data() + at, size));
        at += size;
        // Drains every packet the bytes so far complete before the next append. A read that holds
        // several frames yields them all, in order.
        while (auto p = reader.next()) {
            packets.push_back({p->command,
                               p->session,
                               p->reply_id,
                               {p->data.begin(), p->data.end()},
                               p->checksum_ok});
        }
    }
    // Nothing may stay buffered at the end, so the stream must consist of whole frames with no
    // partial frame trailing.
    EXPECT_EQ(reader.pending(), 0U);
    return packets;
}

// Concatenates frames back to back, as a socket would deliver them.
std::vector<std::uint8_t> joined(const std::vector<RecordedBytes>& frames)
{
    std::vector<std::uint8_t> stream;
    for (const auto& f : frames) {
        stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
    }
    return stream;
}

TEST(TerminalFrames, EveryRecordedFrameReassemblesWithAVerifiedChecksum)
{
    for (const auto& file : test::frame_file_names()) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(read_frame_file(file).empty());
        for (const Sender sender : {Sender::client, Sender::terminal}) {
            const auto frames = frames_of(file, sender);
            // A single 1 MiB piece delivers each whole stream in one append, so this test checks
            // framing rather than splitting.
            const auto packets = feed(joined(frames), {1U << 20U});
            // One packet per recorded frame: the reader neither merges nor drops frames.
            ASSERT_EQ(packets.size(), frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                EXPECT_TRUE(packets[i].checksum_ok) << "frame " << i;
                // Each frame carries 16 bytes beyond its data, the prefix plus the header. The
                // data length must therefore equal the frame length minus 16.
                EXPECT_EQ(packets[i].data.size() + 16, frames[i].bytes.size());
            }
        }
    }
}

TEST(TerminalFrames, RequestsAreEncodedByteForByteAsRecorded)
{
    for (const auto& file : test::frame_file_names()) {
        SCOPED_TRACE(file);
        for (const auto& frame : frames_of(file, Sender::client)) {
            // Each client frame is decoded alone and its fields are re-encoded. Byte equality
            // shows that encode_request reproduces the prefix, length, checksum and field order
            // exactly.
            const auto packet = feed(frame.bytes, {frame.bytes.size()}).at(0);
            EXPECT_EQ(encode_request(packet.command, packet.session, packet.reply_id, packet.data),
                      frame.bytes);
        }
    }
}

TEST(TerminalFrames, ChecksumMatchesTheWorkedExamples)
{
    // Odd length (last byte is a low byte) and text data.
    EXPECT_EQ(packet_checksum(from_hex("d0070000f38d0a0009")), 0x6A29);
    EXPECT_EQ(packet_checksum(from_hex("0b000000f38d03005a4b4661636556657273696f6e00")), 0x175A);
    // The checksum field itself is not summed.
    EXPECT_EQ(packet_checksum(from_hex("4e044db0cf45010061c9323c")), 0xB04D);
}

TEST(TerminalFrames, ChecksumOfAnySizeIsTheSumOfItsWords)
{
    // The plain definition: every little-endian word but the checksum field (where the packet
    // has all of it), an odd last byte alone, folded and inverted.
    const auto by_definition = [](const std::vector<std::uint8_t>& packet) {
        // A 64-bit accumulator, so no intermediate sum can overflow before folding.
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < packet.size(); i += 2) {
            // Index 2 is the checksum word and is skipped only when all of it is present. A 3-byte
            // packet therefore sums its byte at index 2 as an odd last byte.
            if (i != 2 || packet.size() < 4) {
                sum += packet[i] | (i + 1 < packet.size() ? packet[i + 1] << 8U : 0U);
            }
        }
        // Folding repeats until no carry is left: 0x1FFFE folds to 0xFFFE + 1 = 0xFFFF.
        while (sum > 0xFFFF) {
            sum = (sum & 0xFFFFU) + (sum >> 16U);
        }
        // The inverted fold is the checksum; a fold of 0xFFFF gives 0.
        return static_cast<std::uint16_t>(~sum & 0xFFFFU);
    };
    std::uint32_t seed = 12345;
    // Pseudo-random bytes from a fixed seed, so any failing size reproduces on every run.
    const auto next_byte = [&seed] {
        seed = seed * 1103515245U + 12345U;
        return static_cast<std::uint8_t>(seed >> 16U);
    };
    // Sizes 0 to 40 cover empty input, single bytes, odd and even lengths, and packets shorter and
    // longer than the 4 bytes that hold the checksum field.
    std::vector<std::size_t> sizes(41);
    std::iota(sizes.begin(), sizes.end(), 0U);
    // With every byte 0xFF, 131072 bytes give 65535 summed words of 0xFFFF, just under 2^32.
    // 131080 bytes give 65539 words, just over 2^32, so these sizes test folding of very large
    // sums.
    sizes.insert(sizes.end(), {131071, 131072, 131073, 131080, 300001});
    for (const std::size_t size : sizes) {
        std::vector<std::uint8_t> random(size);
        std::generate(random.begin(), random.end(), next_byte);
        // All-0xFF bytes make every word as large as possible, maximising carries.
        const std::vector<std::uint8_t> full(size, 0xFF);
        EXPECT_EQ(packet_checksum(random), by_definition(random)) << size;
        EXPECT_EQ(packet_checksum(full), by_definition(full)) << size;
    }
}

TEST(TerminalFrames, CommKeyIsScrambledAsTheTerminalsExpect)
{
    struct Case
    {
        std::uint32_t key;
        std::string data;
    };
    for (const auto& [key, data] :
         {Case{45, "61c9323c"}, Case{12, "614d323c"}, Case{0, "617d323c"}}) {
        // Every key is scrambled with the same session, so the expected outputs differ only
        // through the key.
        const auto scrambled = scramble_comm_key(key, 0x45CF);
        EXPECT_EQ(std::vector<std::uint8_t>(scrambled.begin(), scrambled.end()), from_hex(data))
            << "key " << key;
    }
    // The second client frame of this recording is the auth request. Rebuilding it from key 45,
    // session 0x45CF and reply id 1 must match it byte for byte.
    const auto recorded = frames_of("comm-key-accepted.frames", Sender::client).at(1).bytes;
    const auto key = scramble_comm_key(45, 0x45CF);
    EXPECT_EQ(encode_request(code::auth, 0x45CF, 1, key), recorded);
}

TEST(TerminalFrames, ConnectTakesTheSessionFromTheRecordedReply)
{
    // Pieces of 3 bytes split even the prefix across reads.
    const auto replies = feed(joined(frames_of("connect-then-exit.frames", Sender::terminal)), {3});
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0].command, code::ack_ok);
    // The session the terminal hands out in its ack is the one the exit request below carries. The
    // connect request itself goes out with session 0 and reply id 0.
    EXPECT_EQ(replies[0].session, 0xFB2F);
    EXPECT_EQ(encode_request(code::connect, 0, 0), from_hex("5050827d08000000e80317fc00000000"));
    EXPECT_EQ(encode_request(code::exit, 0xFB2F, 1), from_hex("5050827d08000000e903e6002ffb0100"));
}

TEST(TerminalFrames, EncoderRefusesEveryCommandOutsideTheAllowList)
{
    // Clear data, clear attendance, delete user, disable/enable, set time, restart, write option,
    // register events, upload data, reply codes as requests.
    for (const std::uint16_t command :
         {14, 15, 18, 1003, 1002, 202, 1004, 12, 500, 1500, 1501, 2000, 0xFFFF}) {
        // Both the predicate and the encoder refuse these commands. The encoder throws logic_error
        // rather than building a frame, so a refused command cannot be sent through
        // encode_request.
        EXPECT_FALSE(is_allowed_request(command)) << command;
        EXPECT_THROW((void)encode_request(command, 1, 1), std::logic_error) << command;
    }
}

TEST(TerminalFrames, EncoderBuildsTheOptionalReadsOfFacts)
{
    // Reading the serial number, the firmware version and the clock changes nothing.
    for (const std::uint16_t command : {11, 1100, 201}) {
        EXPECT_TRUE(is_allowed_request(command)) << command;
    }
    const auto name = option_request("~SerialNumber");
    // The option name goes out with a terminating NUL: 13 characters plus 1 byte make 14.
    EXPECT_EQ(std::string(name.begin(), name.end()), std::string("~SerialNumber\0", 14));
}

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(TerminalFacts, OptionalRepliesGiveAFactOrNothing)
{
    using namespace std::string_literals;
    // serial is what parse_option_reply should give for "~SerialNumber"; version is what
    // parse_version_reply should give for the same bytes.
    struct Case
    {
        std::string data;
        std::optional<std::string> serial;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"~SerialNumber=A7K1234567\0"s, "A7K1234567", "~SerialNumber=A7K1234567"},
        {"~SerialNumber=A7K1234567"s, "A7K1234567", "~SerialNumber=A7K1234567"},
        {"~SerialNumber= A7K \0junk"s, "A7K", "~SerialNumber= A7K"},
        {"~SerialNumber=\0"s, std::nullopt, "~SerialNumber="},
        {"~SerialNumber\0"s, std::nullopt, "~SerialNumber"},
        {"~SerialNumberX=1\0"s, std::nullopt, "~SerialNumberX=1"},
        {"~DeviceName=K40\0"s, std::nullopt, "~DeviceName=K40"},
        {"~SerialNumber=A\x01B\0"s, std::nullopt, std::nullopt},
        {"Ver 6.81  Apr 28 2015\0"s, std::nullopt, "Ver 6.81  Apr 28 2015"},
        {"\xff\xfe\0"s, std::nullopt, std::nullopt},
        {"   \0"s, std::nullopt, std::nullopt},
        {""s, std::nullopt, std::nullopt},
    };
    // parse_option_reply gives a value only for text right after exactly "~SerialNumber=", read to
    // the first NUL or the end with surrounding spaces dropped. A missing '=', a longer or
    // different key, an empty value or a control byte gives nothing. parse_version_reply keeps
    // printable text up to the first NUL with trailing spaces dropped. It gives nothing for empty,
    // blank or non-printable data.
    for (const auto& c : cases) {
        const auto data = bytes_of(c.data);
        EXPECT_EQ(parse_option_reply(data, "~SerialNumber"), c.serial) << c.data;
        EXPECT_EQ(parse_version_reply(data), c.version) << c.data;
    }
}

TEST(TerminalFacts, TheClockIsAPackedTimeOrNothing)
{
    // The 4 bytes of a packed value, least significant first, as the reply carries them.
    const auto packed = [](std::uint32_t value) {
        return std::vector<std::uint8_t>{std::uint8_t(value), std::uint8_t(value >> 8U),
                                         std::uint8_t(value >> 16U), std::uint8_t(value >> 24U)};
    };
    // 776563199 = ((24 × 12 + 1) × 31 + 28) × 86400 + 86399. That is year index 24, month index 1
    // and day index 28, at the last second of the day.
    EXPECT_EQ(parse_time_reply(packed(776563199)), (PunchTime{2024, 2, 29, 23, 59, 59}));
    EXPECT_EQ(parse_time_reply(packed(0x2368B36B)), (PunchTime{2018, 6, 25, 17, 50, 35}));
    // 2024-02-30 does not exist; 2100 and beyond cannot be a terminal's clock.
    EXPECT_EQ(parse_time_reply(packed(776563199 + 1)), std::nullopt);
    // 3214080000 = 100 × 12 × 31 × 86400, the first second of year index 100.
    EXPECT_EQ(parse_time_reply(packed(3214080000U)), std::nullopt);
    // Three bytes cannot hold a packed time, so the reply gives nothing.
    EXPECT_EQ(parse_time_reply(std::vector<std::uint8_t>{1, 2, 3}), std::nullopt);
}

TEST(TerminalFrames, ReplyIdWrapsBeforeTheLastValue)
{
    EXPECT_EQ(next_reply_id(0), 1);
    EXPECT_EQ(next_reply_id(65533), 65534);
    // After 65534 the id returns to 0, so 65535 is never issued.
    EXPECT_EQ(next_reply_id(65534), 0);
}

// The recorded 70-user transfer: descriptor, PREPARE_DATA, 6 fragments, assembled and decoded.
UserIds assemble_users(const std::vector<Received>& packets)
{
    std::vector<std::uint8_t> table;
    std::uint32_t size = 0;
    for (const auto& p : packets) {
        // Among the terminal's frames, an ack_ok carrying 13 bytes is the buffer descriptor that
        // gives the table size. Other acks are ignored.
        if (p.command == code::ack_ok && p.data.size() == 13) {
            size = parse_buffer_descriptor(p.data);
        } else if (p.command == code::data) {
            table.insert(table.end(), p.data.begin(), p.data.end());
        }
    }
    // The table must be exactly the announced 5044 bytes. table_records then reads the table's
    // size prefix, and decode_users is asked for 70 users.
    EXPECT_EQ(size, 5044U);
    EXPECT_EQ(table.size(), size);
    return decode_users(table_records(table), 70);
}

TEST(TerminalFrames, BufferedUserReadSplitAcrossReadsAssemblesSeventyUsers)
{
    const auto stream = joined(frames_of("users-buffered-six-fragments.frames", Sender::terminal));
    // The recorded read sizes, single bytes, odd sizes, and everything in one read.
    const std::vector<std::vector<std::size_t>> splits{
        {232, 256, 256, 256, 24}, {1}, {7}, {1000}, {stream.size()}};
    for (const auto& pieces : splits) {
        // The first piece size names the split in failure output. The {1} and {7} splits repeat
        // that size across the whole stream.
        SCOPED_TRACE(pieces.front());
        const auto users = assemble_users(feed(stream, pieces));
        ASSERT_EQ(users.size(), 70U);
        // Users are keyed by their position, 1 to 70.
        EXPECT_EQ(users.at(1), "5147983");
        EXPECT_EQ(users.at(7), "748433");
        EXPECT_EQ(users.at(70), "2918636");
    }
}

TEST(TerminalFrames, SplitAtEveryByteBoundaryGivesTheSamePackets)
{
    const auto stream = joined(frames_of("comm-key-accepted.frames", Sender::terminal));
    // The stream read in one piece is the reference.
    const auto whole = feed(stream, {stream.size()});
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        // The first read stops at cut and the second takes the rest, clipped to what remains.
        // Across all cuts, the boundary falls at every byte of the stream.
        const auto packets = feed(stream, {cut, stream.size()});
        ASSERT_EQ(packets.size(), whole.size()) << "cut at " << cut;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].command, whole[i].command);
            EXPECT_EQ(packets[i].reply_id, whole[i].reply_id);
        }
    }
}

TEST(TerminalFrames, InlineUserTableArrivingInTwoReadsDecodes)
{
    const auto frame =
        frames_of("users-inline-reply-in-two-reads.frames", Sender::terminal).at(0).bytes;
    // Reads of 128 then 36 bytes, with 36 repeating if more remains.
    const auto packets = feed(frame, {128, 36});
    ASSERT_EQ(packets.size(), 1U);
    // An inline reply's data is the table itself, size prefix first, holding two users.
    const auto users = decode_users(table_records(packets[0].data), 2);
    EXPECT_EQ(users.at(1), "100001lp");
    EXPECT_EQ(users.at(2), "222222cb");
}

TEST(TerminalFrames, RecordCountsComeFromEightyAndNinetyTwoByteReplies)
{
    // 64-byte pieces are smaller than the 80- and 92-byte data, so every reply crosses reads.
    const auto replies = feed(joined(frames_of("record-counts.frames", Sender::terminal)), {64});
    ASSERT_EQ(replies.size(), 3U);
    const auto counts = [&](std::size_t i) {
        const auto c = parse_counts(replies[i].data);
        return std::pair{c.users, c.records};
    };
    EXPECT_EQ(counts(0), (std::pair{7U, 605U}));
    const auto capacity = parse_counts(replies[0].data);
    EXPECT_EQ(capacity.record_capacity, 100000U);
    // Free records are capacity minus records in use: 100000 − 605 = 99395.
    EXPECT_EQ(capacity.records_free, 99395U);
    EXPECT_EQ(counts(1), (std::pair{2U, 0U}));
    EXPECT_EQ(counts(2), (std::pair{70U, 3225U}));
    // 79 bytes, one short of the smaller reply size, are refused with TerminalError.
    EXPECT_THROW((void)parse_counts(std::vector<std::uint8_t>(79)), TerminalError);
}

TEST(TerminalFrames, RealTimeEventsAreOrdinaryFramesToTheReader)
{
    const auto events = feed(joined(frames_of("realtime-events.frames", Sender::terminal)), {5});
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].command, code::reg_event);
    // An event answers no request, so its reply id is 0. The reader still frames it like any other
    // packet.
    EXPECT_EQ(events[0].reply_id, 0);
}

TEST(TerminalFrames, MalformedFramesAreRefusedBeforeAnythingIsAllocated)
{
    struct Case
    {
        std::string hex;
        const char* message;
    };
    const std::vector<Case> cases{
        {"5150827d08000000", "malformed frame from the terminal: bad magic"},
        {"48545450", "malformed frame from the terminal: bad magic"}, // "HTTP" before a length
        {"5050827d07000000", "malformed frame from the terminal: bad length"},
        {"5050827d00000000", "malformed frame from the terminal: bad length"},
        {"5050827d01000004", "malformed frame from the terminal: bad length"}, // 64 MiB + 1
        {"5050827df0ffffff", "malformed frame from the terminal: bad length"}, // about 4 GiB
    };
    // Each case supplies at most the 8-byte prefix, so every refusal must come from the prefix
    // before any body arrives.
    for (const auto& c : cases) {
        FrameReader reader;
        reader.append(from_hex(c.hex));
        try {
            (void)reader.next();
            // Reaching this line means next() returned without throwing.
            ADD_FAILURE() << c.hex << " was accepted";
        } catch (const MalformedFrame& e) {
            EXPECT_STREQ(e.what(), c.message) << c.hex;
        }
    }
    // 64 MiB is the inclusive upper bound. Lengths 0 and 7 are refused, so a frame must at least
    // cover its 8-byte header.
    FrameReader largest;
    largest.append(from_hex("5050827d00000004")); // exactly 64 MiB: waits for the bytes
    // The length is accepted but no body has arrived, so next() gives nothing instead of throwing.
    EXPECT_FALSE(largest.next().has_value());
}

// A long frame tells how much of it is still to come, so room for it can be taken at once.
TEST(TerminalFrames, TheReaderTellsWhatALongFrameStillMisses)
{
    FrameReader reader;
    // missing() stays 0 while the length is not yet known.
    EXPECT_EQ(reader.missing(), 0U);
    reader.append(from_hex("5050827d"));
    EXPECT_EQ(reader.missing(), 0U); // no length yet
    reader.append(from_hex("10000000d007"));
    // With 10 bytes in, 14 remain. The frame totals 24 bytes: the 8-byte prefix plus the 16 bytes
    // its length counts.
    EXPECT_EQ(reader.missing(), 14U);
    reader.append(std::vector<std::uint8_t>(14, 0));
    // With every byte present, missing() returns to 0 and next() yields the packet.
    EXPECT_EQ(reader.missing(), 0U);
    EXPECT_TRUE(reader.next().has_value());
}

// A whole table in one long frame stays where it was read: the reader hands over the storage
// that holds it, and goes on with the bytes that came after it.
TEST(TerminalFrames, ALongPacketsStorageIsHandedOverWithoutACopy)
{
    // Builds a valid data frame. It writes header plus data into the two low length bytes (40008
    // fits, so the upper two stay 0) and sets the reply id byte. It then appends the data and
    // fills in the checksum over everything after the prefix.
    const auto data_frame = [](const std::vector<std::uint8_t>& data, std::uint16_t reply_id) {
        std::vector<std::uint8_t> frame = from_hex("5050827d00000000dd050000fb2f0000");
        frame[4] = static_cast<std::uint8_t>((8 + data.size()) & 0xFFU);
        frame[5] = static_cast<std::uint8_t>((8 + data.size()) >> 8U);
        frame[14] = static_cast<std::uint8_t>(reply_id);
        frame.insert(frame.end(), data.begin(), data.end());
        // The checksum field is still zero from the template when summed, and the sum skips that
        // field anyway.
        const auto sum = packet_checksum(Bytes(frame).subspan(prefix_size));
        frame[10] = static_cast<std::uint8_t>(sum & 0xFFU);
        frame[11] = static_cast<std::uint8_t>(sum >> 8U);
        return frame;
    };
    std::vector<std::uint8_t> table(40'000);
    // Bytes count up from 7 and wrap at 256, so misplaced or shifted bytes would fail the
    // comparison.
    std::iota(table.begin(), table.end(), std::uint8_t{7});
    const auto first = data_frame(table, 3);
    const auto second = data_frame({1, 2, 3}, 4);

    FrameReader reader;
    // Only the first 100 of the 40016-byte frame arrive.
    reader.append(Bytes(first).first(100));
    // The rest of the frame and the start of the next, read into the room the frame misses.
    const auto room = reader.prepare(reader.missing() + 5);
    std::copy(first.begin() + 100, first.end(), room.begin());
    std::copy(second.begin(), second.begin() + 5, room.begin() + (first.size() - 100));
    // commit counts every byte written into the room as received.
    reader.commit(room.size());
    const auto packet = reader.next();
    ASSERT_TRUE(packet.has_value());
    EXPECT_TRUE(packet->checksum_ok);

    // take_storage hands the buffer that holds the packet to the caller. packet->data views that
    // buffer, so it stays valid after the reader moves on.
    const ByteBuffer storage = reader.take_storage();
    ASSERT_EQ(packet->data.size(), table.size());
    // The data lies inside the handed-over storage, so the table was not moved to other memory.
    EXPECT_GE(packet->data.data(), storage.data());
    EXPECT_LE(packet->data.data() + packet->data.size(), storage.data() + storage.size());
    EXPECT_TRUE(std::equal(table.begin(), table.end(), packet->data.begin()));

    // The 5 bytes of the second frame stay pending in the reader after the handover.
    EXPECT_EQ(reader.pending(), 5U);
    reader.append(Bytes(second).subspan(5));
    const auto next = reader.next();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->reply_id, 4);
    EXPECT_THAT(std::vector<std::uint8_t>(next->data.begin(), next->data.end()),
                ::testing::ElementsAre(1, 2, 3));
    // The first packet's bytes are intact after the reader parsed more, since their storage now
    // belongs to the test.
    EXPECT_TRUE(std::equal(table.begin(), table.end(), packet->data.begin())); // still there
    // A second handover yields storage at least as large as the whole second frame.
    EXPECT_TRUE(reader.take_storage().size() >= second.size());
    EXPECT_EQ(reader.pending(), 0U);
}

// A reply that may hold no more than a bound is refused from its prefix alone: nothing of its
// body needs to have arrived, and nothing is read or allocated for it.
TEST(TerminalFrames, AFrameBeyondTheReplysLimitIsRefusedFromItsLength)
{
    FrameReader reader;
    // The limit bounds the announced length, and 1000 itself is allowed.
    reader.set_limit(1000);
    reader.append(from_hex("5050827de8030000")); // 1000 bytes: waits for them
    EXPECT_FALSE(reader.next().has_value());
    FrameReader beyond;
    beyond.set_limit(1000);
    beyond.append(from_hex("5050827d00000001")); // 16 MiB announced, 8 bytes received
    try {
        (void)beyond.next();
        ADD_FAILURE() << "a 16 MiB frame was waited for";
    } catch (const OversizedFrame& e) {
        // The exception carries the announced length, 16 MiB.
        EXPECT_EQ(e.length(), 16U << 20U);
        // Nothing was consumed: the 8 prefix bytes remain pending.
        EXPECT_EQ(beyond.pending(), 8U);
    }
}

TEST(TerminalFrames, WrongChecksumIsReportedNotRejected)
{
    // Byte 10 is the low byte of the checksum field. Flipping one bit there breaks the sum but
    // leaves the framing intact.
    auto frame = from_hex("5050827d08000000d0075fb2cf450100");
    frame[10] ^= 1U;
    const auto packets = feed(frame, {frame.size()});
    ASSERT_EQ(packets.size(), 1U);
    // The packet is still delivered, only marked as failing its checksum.
    EXPECT_FALSE(packets[0].checksum_ok);
}

TEST(TerminalTables, SizePrefixBoundsTheRecords)
{
    // Fewer than 4 bytes, or a zero size prefix, give no records.
    EXPECT_TRUE(table_records(from_hex("")).empty());
    EXPECT_TRUE(table_records(from_hex("000000")).empty());
    EXPECT_TRUE(table_records(from_hex("00000000")).empty());
    // Only as many bytes after the prefix as the prefix counts are returned.
    EXPECT_EQ(table_records(from_hex("02000000aabbcc")).size(), 2U); // trailing bytes ignored
    // A prefix that claims more bytes than follow throws instead of returning a short span.
    EXPECT_THROW((void)table_records(from_hex("05000000aabbcc")), TerminalError);
    // This 9-byte descriptor is refused with TerminalError. The 13-byte one below yields 5044, the
    // size assemble_users expects.
    EXPECT_THROW((void)parse_buffer_descriptor(from_hex("00ffffffff00000000")), TerminalError);
    EXPECT_EQ(parse_buffer_descriptor(from_hex("00b4130000b4130000cdef2300")), 5044U);
}

// ---- Packed date-time ----

TEST(PackedTime, DecodesTheWorkedDates)
{
    struct Case
    {
        std::uint32_t value;
        PunchTime time;
    };
    // 594064235 is 0x2368B36B, the same clock value used in the time-reply test.
    const std::vector<Case> cases{
        {0, {2000, 1, 1, 0, 0, 0}},
        {594064235, {2018, 6, 25, 17, 50, 35}},
        {0x23040D58, {2018, 4, 11, 9, 35, 20}},
        {771379199, {2023, 12, 31, 23, 59, 59}}, // year end: not 2024 as days/365 would say
        {776563199, {2024, 2, 29, 23, 59, 59}},  // leap day
        {776736000, {2024, 3, 1, 0, 0, 0}},
        {3214079999, {2099, 12, 31, 23, 59, 59}},
    };
    for (const auto& c : cases) {
        // Each value decodes to a valid time and encodes back unchanged, so decoding and encoding
        // are exact inverses on these dates.
        EXPECT_EQ(decode_packed_time(c.value), c.time) << c.value;
        EXPECT_TRUE(is_valid_punch_time(c.time)) << c.value;
        EXPECT_EQ(encode_packed_time(c.time), c.value) << c.value;
    }
}

TEST(PackedTime, TheSetTimeRequestIsTheOneWriteAndCarriesAPackedTime)
{
    // set_time is outside the request allow list; only append_set_time_request builds it.
    EXPECT_FALSE(is_allowed_request(code::set_time));
    std::vector<std::uint8_t> frame;
    append_set_time_request(frame, 0xFB2F, 5, PunchTime{2024, 2, 29, 23, 59, 59});
    // The frame is prefix, header and exactly the 4 bytes of packed time.
    ASSERT_EQ(frame.size(), prefix_size + header_size + 4);
    // Reads a 16-bit field, least significant byte first.
    const auto u16 = [&frame](std::size_t at) {
        return static_cast<unsigned>(frame[at] | (frame[at + 1] << 8U));
    };
    EXPECT_EQ(u16(prefix_size), code::set_time);
    // The checksum covers the header and the time, not the prefix.
    EXPECT_EQ(u16(prefix_size + 2),
              packet_checksum(Bytes(frame.data() + prefix_size, header_size + 4)));
    EXPECT_EQ(u16(prefix_size + 4), 0xFB2FU);
    EXPECT_EQ(u16(prefix_size + 6), 5U);
    // The data is 776563199, the packed leap-day second.
    EXPECT_EQ(read_u32(frame.data() + prefix_size + header_size), 776563199U);
    for (const PunchTime& impossible :
         {PunchTime{2100, 1, 1, 0, 0, 0}, PunchTime{1999, 12, 31, 23, 59, 59},
          PunchTime{2026, 2, 30, 12, 0, 0}}) {
        // Year 2100, a time before 2000 and 30 February are all refused with logic_error.
        EXPECT_THROW((void)encode_packed_time(impossible), std::logic_error) << impossible.year;
        std::vector<std::uint8_t> none;
        EXPECT_THROW(append_set_time_request(none, 1, 1, impossible), std::logic_error);
        // The throw comes before anything is appended, so the caller's buffer is left untouched.
        EXPECT_TRUE(none.empty());
    }
}

TEST(PackedTime, ImpossibleDatesAreInvalid)
{
    // 31 February 2024, 29 February 2023 (not a leap year), and the first value past 2099.
    const std::uint32_t feb31 = ((24 * 12 + 1) * 31 + 30) * 86400U;
    // Year index 23, month index 1, day index 28: 29 February 2023.
    const std::uint32_t feb29_2023 = ((23 * 12 + 1) * 31 + 28) * 86400U;
    EXPECT_FALSE(is_valid_punch_time(decode_packed_time(feb31)));
    EXPECT_FALSE(is_valid_punch_time(decode_packed_time(feb29_2023)));
    EXPECT_FALSE(is_valid_punch_time(decode_packed_time(3214080000U)));
    // 0xFFFFFFFF decodes to a year far past 2099.
    EXPECT_FALSE(is_valid_punch_time(decode_packed_time(0xFFFFFFFFU)));
}

// ---- Punch times as text ----

TEST(PunchTimeText, WritesWhatPrintfWritesForEveryTime)
{
    const std::vector<PunchTime> cases{
        {2024, 2, 29, 23, 59, 59},  // leap day, last second
        {2023, 12, 31, 23, 59, 59}, // year end
        {2024, 1, 1, 0, 0, 0},      // year start
        {2024, 1, 31, 12, 0, 9},     {2024, 4, 30, 9, 5, 0},
        {2099, 12, 31, 23, 59, 59},  {2000, 1, 1, 0, 0, 0},
        {0, 0, 0, 0, 0, 0},          {9999, 99, 99, 99, 99, 99},
        {10000, 1, 1, 0, 0, 0},      {123, 7, 8, 1, 2, 3},
        {-1, -1, -10, -100, 100, 5}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN, -9},
    };
    for (const PunchTime& t : cases) {
        // 96 bytes hold printf's text even when every field is INT_MIN or INT_MAX.
        char expected[96];
        const int size = std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d",
                                       t.year, t.month, t.day, t.hour, t.minute, t.second);
        // A '#' sentinel sits one byte past the room. It must survive, so write_punch_time stays
        // within punch_time_text_room even for the widest fields.
        char text[punch_time_text_room + 1];
        text[punch_time_text_room] = '#';
        const std::size_t written = write_punch_time(text, t);
        // The returned count must equal snprintf's, so the text matches in length as well as
        // content.
        EXPECT_EQ(std::string(text, written), std::string(expected, std::size_t(size))) << expected;
        EXPECT_EQ(text[punch_time_text_room], '#') << expected;
        // punch_time_text gives the same text as a string.
        EXPECT_EQ(punch_time_text(t), expected);
    }
}

// ---- Attendance records ----

std::vector<std::uint8_t> record40(const std::string& user_id, std::uint32_t packed,
                                   std::uint8_t status)
{
    // Field positions used by these tests: user id text from offset 2 up to the status at 26, and
    // the packed time from 27 to 30, least significant byte first. Every other byte is zero, so an
    // id shorter than 24 characters ends in a NUL.
    std::vector<std::uint8_t> r(40, 0);
    std::copy(user_id.begin(), user_id.end(), r.begin() + 2);
    r[26] = status;
    for (int i = 0; i < 4; ++i) {
        r[27 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(packed >> (8 * i));
    }
    return r;
}

// The terminal's clock in the layout tests: the dates of the records are near it.
constexpr PunchTime terminal_clock{2020, 6, 15, 12, 0, 0};

std::vector<std::uint8_t> repeated(const std::vector<std::uint8_t>& record, std::size_t count)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

TEST(AttendanceRecords, RecordedFortyByteRecordDecodes)
{
    // The recorded file holds one raw 40-byte record, not a framed packet.
    const auto record = read_frame_file("attendance-record-40.frames").at(0).bytes;
    ASSERT_EQ(record.size(), 40U);
    // A count of 1 and the terminal clock let the chooser settle on a layout from this single
    // record.
    const auto layout = choose_record_layout(record, 1, terminal_clock);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->size, 40U);
    const auto decoded = decode_attendance(record, *layout);
    ASSERT_EQ(decoded.records.size(), 1U);
    EXPECT_EQ(decoded.records[0].user_id, "999111333");
    EXPECT_EQ(decoded.records[0].time, (PunchTime{2018, 6, 25, 17, 50, 35}));
    EXPECT_EQ(decoded.records[0].status, 1);
    EXPECT_EQ(decoded.records[0].state, 0);
}

TEST(AttendanceRecords, UserIdTextIsTakenToTheFirstNulOrWhole)
{
    auto full = record40("ABCDEFGHIJKLMNOPQRSTUVWX", 0, 1); // 24 characters, no NUL
    auto latin = record40("caf\xE9", 0, 1);                 // not UTF-8
    auto both = full;
    both.insert(both.end(), latin.begin(), latin.end());
    // RecordLayout{40} decodes directly, without choose_record_layout.
    const auto decoded = decode_attendance(both, RecordLayout{40});
    ASSERT_EQ(decoded.records.size(), 2U);
    EXPECT_EQ(decoded.records[0].user_id, "ABCDEFGHIJKLMNOPQRSTUVWX");
    // The byte 0xE9 is invalid UTF-8 and becomes U+FFFD; the record is kept, not skipped.
    EXPECT_EQ(decoded.records[1].user_id, "caf\xEF\xBF\xBD");
}

TEST(AttendanceRecords, ASkippedRecordLeavesNothingInTheNext)
{
    // A garbled id with a real date, an impossible date with a real id, then two good records.
    auto bytes = record40("9\x01", 594064235, 7);
    for (const auto& r : {record40("8888", 0xFFFFFFFFU, 6), record40("7", 594064235, 1),
                          record40("\xC3\xA9t\xE9", 776563199, 2)}) {
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    const auto decoded = decode_attendance(bytes, RecordLayout{40});
    // The id containing a control byte and the record with an impossible date are skipped. The id
    // with an invalid UTF-8 byte is kept, with the byte replaced.
    EXPECT_EQ(decoded.skipped, 2U);
    ASSERT_EQ(decoded.records.size(), 2U);
    // Status values 7 and 6 belong to the skipped records and appear in no decoded record.
    EXPECT_EQ(decoded.records[0].user_id, "7");
    EXPECT_EQ(decoded.records[0].status, 1);
    EXPECT_EQ(decoded.records[0].time, (PunchTime{2018, 6, 25, 17, 50, 35}));
    EXPECT_EQ(decoded.records[1].user_id, "\xC3\xA9t\xEF\xBF\xBD");
    EXPECT_EQ(decoded.records[1].status, 2);
    EXPECT_EQ(decoded.records[1].time, (PunchTime{2024, 2, 29, 23, 59, 59}));
}

TEST(AttendanceRecords, TheCountChoosesBetweenSizesThatAllDivideTheTable)
{
    // 80 bytes are 2 x 40, 5 x 16 or 10 x 8: the count decides.
    const auto two = repeated(record40("1001", 594064235, 1), 2);
    // 80 bytes with a count of 2 give 40 bytes per record; with a count of 5, 16 bytes.
    EXPECT_EQ(choose_record_layout(two, 2, terminal_clock)->size, 40U);
    EXPECT_EQ(choose_record_layout(two, 5, terminal_clock)->size, 16U);
    // Three records but a count of 2 (a punch in between): within the slack, still 40.
    const auto three = repeated(record40("1001", 594064235, 1), 3);
    // 120 bytes at 40 bytes each are 3 records, one more than the count, which stays within the
    // chooser's slack.
    EXPECT_EQ(choose_record_layout(three, 2, terminal_clock)->size, 40U);
    // Seven bytes fit nothing; 120 bytes are far from 40 records of any size.
    EXPECT_FALSE(choose_record_layout(std::vector<std::uint8_t>(7, 0x41), 1, terminal_clock));
    // 120 bytes over a count of 40 give 3 bytes per record, a size the chooser does not take.
    EXPECT_FALSE(choose_record_layout(three, 40, terminal_clock).has_value());
}

// The records of a 40-byte table read with the 16-byte layout: "dates" made of user-id text.
// A layout that contradicts the terminal's count is never taken, however its records read.
TEST(AttendanceRecords, ALayoutAgainstTheTerminalsCountIsNeverTaken)
{
    // 300 records of 40 bytes are 12000 bytes.
    auto bytes = repeated(record40("1001", 594064235, 1), 300);
    for (std::size_t i = 0; i < 300; i += 50) {
        // These are offsets 12 and 13 of every 50th record.
        bytes[40 * i + 2 + 10] = 'j'; // stray bytes after the NUL ending "1001"
        bytes[40 * i + 2 + 11] = 0x07;
    }
    const auto layout = choose_record_layout(bytes, 300, terminal_clock);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->size, 40U);
    const auto decoded = decode_attendance(bytes, *layout);
    EXPECT_EQ(decoded.records.size(), 300U);
    EXPECT_EQ(decoded.skipped, 0U);
    // records[50] is one of the records with stray bytes, and its id still ends at the NUL.
    EXPECT_EQ(decoded.records[50].user_id, "1001");
    // 750 or 1500 records of 16 or 8 bytes are not what a terminal holding 300 says.
    for (const std::uint32_t count : {750U, 1500U}) {
        const auto other = choose_record_layout(bytes, count, terminal_clock);
        ASSERT_TRUE(other.has_value());
        // 12000 / 750 = 16 and 12000 / 1500 = 8: with these counts, those layouts are the ones
        // taken.
        EXPECT_EQ(other->size, 12000U / count);
    }
    // 12000 / 400 = 30, a size the chooser does not take, so it gives nothing.
    EXPECT_FALSE(choose_record_layout(bytes, 400, terminal_clock).has_value());
}

// Without a count the table alone decides: a size whose records nearly all read and whose
// dates look like a terminal's, 40 before 49, 16 and 8.
TEST(AttendanceRecords, WithoutACountOnlyAPlausibleLayoutIsTaken)
{
    // Year index 20, month index 5, day index 14: 2020-06-15 00:00:00, the day of terminal_clock.
    const std::uint32_t year_2020 = ((20 * 12 + 5) * 31 + 14) * 86400U;
    const auto forty = repeated(record40("1001", year_2020, 1), 300);
    EXPECT_EQ(choose_record_layout(forty, 0, terminal_clock)->size, 40U);
    // The same punches dated 2000-01-01 (a clock reset by a power cut) or twelve years before the
    // terminal's clock: each layout reads, but its dates are not a terminal's punches.
    for (const std::uint32_t packed : {0U, ((8 * 12 + 5) * 31 + 14) * 86400U}) {
        // 16-byte records with user id 7 in byte 0 and the packed time from offset 4.
        std::vector<std::uint8_t> sixteen(16 * 300, 0);
        for (std::size_t i = 0; i < 300; ++i) {
            sixteen[16 * i] = 7;
            for (std::size_t b = 0; b < 4; ++b) {
                sixteen[16 * i + 4 + b] = static_cast<std::uint8_t>(packed >> (8 * b));
            }
        }
        // With no count, dates of 2000-01-01 or 2008-06-15 are too far from terminal_clock, so no
        // layout is taken.
        EXPECT_FALSE(choose_record_layout(sixteen, 0, terminal_clock).has_value()) << packed;
        // With a count of 300, 4800 / 300 = 16 decides the layout.
        EXPECT_EQ(choose_record_layout(sixteen, 300, terminal_clock)->size, 16U) << packed;
    }
    // Empty user ids read as records, but do not show a 40-byte layout by themselves.
    const auto empty_ids = repeated(record40("", year_2020, 1), 3);
    EXPECT_FALSE(choose_record_layout(empty_ids, 0, terminal_clock).has_value());
    const auto layout = choose_record_layout(empty_ids, 3, terminal_clock);
    ASSERT_TRUE(layout.has_value());
    const auto decoded = decode_attendance(empty_ids, *layout);
    ASSERT_EQ(decoded.records.size(), 3U);
    EXPECT_EQ(decoded.records[0].user_id, "");
}

TEST(AttendanceRecords, EightByteRecordsMapUsersAndFindTheTimeVariant)
{
    // uid 2, status 15, 2024-06-15 12:00:00, state 1; then the variant with the time at offset 4
    // (its bytes read at offset 3 would give a year past 2099).
    const auto standard = from_hex("02000f40c6d92e01");
    const auto variant = from_hex("02000f0140c6d92e");
    // users maps uid 2 to the text id "1002".
    const UserIds users{{2, "1002"}};
    for (const bool time_at_4 : {false, true}) {
        const auto& bytes = time_at_4 ? variant : standard;
        // The chooser finds both the record size and whether the time sits at offset 4.
        const auto layout = choose_record_layout(bytes, 1, terminal_clock);
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->size, 8U);
        EXPECT_EQ(layout->time_at_offset_4, time_at_4);
        const auto decoded = decode_attendance(bytes, *layout, users);
        ASSERT_EQ(decoded.records.size(), 1U);
        EXPECT_EQ(decoded.records[0].user_id, "1002");
        EXPECT_EQ(decoded.records[0].time, (PunchTime{2024, 6, 15, 12, 0, 0}));
        EXPECT_EQ(decoded.records[0].status, 15);
        EXPECT_EQ(decoded.records[0].state, 1);
    }
    // Without a user map, the uid's decimal text becomes the id.
    EXPECT_EQ(decode_attendance(standard, RecordLayout{8}).records.at(0).user_id,
              "2"); // unknown uid
}

TEST(AttendanceRecords, SixteenByteRecordsCarryANumericUserId)
{
    const auto bytes = from_hex("f1944900"
                                "ff4ffa2d"
                                "0201"
                                "0000"
                                "00000000");
    const auto decoded = decode_attendance(bytes, RecordLayout{16});
    ASSERT_EQ(decoded.records.size(), 1U);
    // The first four bytes, least significant first, are 0x004994F1 = 4822257. Bytes 4 to 7 hold
    // 771379199, the 2023 year-end value.
    EXPECT_EQ(decoded.records[0].user_id, "4822257");
    EXPECT_EQ(decoded.records[0].time, (PunchTime{2023, 12, 31, 23, 59, 59}));
    EXPECT_EQ(decoded.records[0].status, 2);
}

TEST(AttendanceRecords, AlignedRecordsWithImpossibleDatesAreSkippedAndCounted)
{
    auto bytes = repeated(record40("1001", 594064235, 1), 2);
    // A 31 February date, built the same way as in the impossible-dates test.
    const auto bad = record40("1002", ((24 * 12 + 1) * 31 + 30) * 86400U, 1); // 31 February
    // Inserted as the second of three records, aligned with the others.
    bytes.insert(bytes.begin() + 40, bad.begin(), bad.end());
    const auto layout = choose_record_layout(bytes, 3, terminal_clock);
    ASSERT_TRUE(layout.has_value());
    const auto decoded = decode_attendance(bytes, *layout);
    EXPECT_EQ(decoded.records.size(), 2U);
    EXPECT_EQ(decoded.skipped, 1U);
}

TEST(AttendanceRecords, GarbledUserIdsAreSkippedWhateverTheirShare)
{
    auto bytes = repeated(record40("1001", 594064235, 1), 200);
    // Record 10's id starts with control byte 0x07, so the record is garbled.
    bytes[2 + 40 * 10] = 0x07;
    // Offset 20 lies past the NUL that ends "1001" at offset 6, so the stray byte is ignored.
    bytes[20 + 40 * 20] = 'x'; // text after the NUL: no part of the id
    const auto layout = choose_record_layout(bytes, 200, terminal_clock);
    ASSERT_TRUE(layout.has_value());
    auto decoded = decode_attendance(bytes, *layout);
    EXPECT_EQ(decoded.records.size(), 199U);
    EXPECT_EQ(decoded.skipped, 1U);
    // records[19] is record 20, the one with 'x' after its NUL, shifted down one place by record
    // 10's skip.
    EXPECT_EQ(decoded.records[19].user_id, "1001");
    // A quarter garbled: the count still fixes the layout; those records are skipped and counted.
    for (std::size_t i = 0; i < 200; i += 4) {
        // Every fourth record from 0, 50 in all, gets 0x1B as its id's second character. Record 10
        // is not among them.
        bytes[2 + 40 * i + 1] = 0x1B;
    }
    ASSERT_EQ(choose_record_layout(bytes, 200, terminal_clock)->size, 40U);
    decoded = decode_attendance(bytes, RecordLayout{40});
    EXPECT_EQ(decoded.records.size(), 149U);
    // The 50 new garbled records plus record 10 make 51 skipped, leaving 200 − 51 = 149.
    EXPECT_EQ(decoded.skipped, 51U);
    // Without a count, 1 % bad at most.
    EXPECT_FALSE(choose_record_layout(bytes, 0, terminal_clock).has_value());
}

TEST(TerminalTables, TheTableIsBoundedByWhatTheTerminalReported)
{
    TerminalCounts counts;
    counts.records = 300;
    counts.users = 9;
    // The count plus five spare records of 64 bytes, plus the 4-byte prefix: 4 + 305 × 64 = 19524.
    EXPECT_EQ(attendance_table_limit(counts), 4U + 305U * 64U);
    // The user count plus five spare users of 72 bytes: 4 + 14 × 72 = 1012.
    EXPECT_EQ(user_table_limit(counts), 4U + 14U * 72U);
    counts.records = 0; // firmware that reports no count: its capacity bounds the table
    counts.record_capacity = 100000;
    EXPECT_EQ(attendance_table_limit(counts), 4U + 100005U * 64U);
    counts.record_capacity = 0;
    // With neither a count nor a capacity, the limit is max_table_size.
    EXPECT_EQ(attendance_table_limit(counts), max_table_size);
    counts.records = 4000000000U;
    // A huge count is capped at max_table_size.
    EXPECT_EQ(attendance_table_limit(counts), max_table_size);
}

TEST(AttendanceRecords, FortyNineByteRecordsReadTheirFirstFortyBytes)
{
    auto record = record40("77", 776563199, 4);
    // Padding with 0xEE takes the record from 40 to 49 bytes.
    record.resize(49, 0xEE);
    const auto bytes = repeated(record, 3);
    const auto layout = choose_record_layout(bytes, 3, terminal_clock);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->size, 49U);
    const auto decoded = decode_attendance(bytes, *layout);
    ASSERT_EQ(decoded.records.size(), 3U);
    EXPECT_EQ(decoded.records[2].user_id, "77");
    EXPECT_EQ(decoded.records[2].status, 4);
}

TEST(UserRecords, TwentyEightByteUsersCarryANumericUserId)
{
    std::vector<std::uint8_t> user(28, 0);
    user[0] = 5;
    user[24] = 0x39; // 57
    // The uid at byte 0 keys the user, and the field at offset 24 is read as a number and written
    // in decimal.
    const auto users = decode_users(user, 1);
    EXPECT_EQ(users.at(5), "57");
    // 30 bytes with a count of 1 are refused with TerminalError.
    EXPECT_THROW((void)decode_users(std::vector<std::uint8_t>(30), 1), TerminalError);
}

} // namespace
} // namespace velkora::terminal
