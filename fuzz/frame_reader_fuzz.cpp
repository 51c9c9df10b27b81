// The frame reassembler and the packet decoders: the bytes a terminal sends, cut into reads of
// a size the input chooses. Input: one byte (read size - 1), then the stream.
#include "fuzz_input.h"
#include "terminal/terminal_codec.h"

using namespace velkora::terminal;

namespace {

// Every decoder a reply's data can reach; their only failure is TerminalError.
void decode_packet(const PacketView& packet)
{
    try {
        (void)parse_counts(packet.data);
    } catch (const TerminalError&) {
    }
    try {
        (void)parse_buffer_descriptor(packet.data);
    } catch (const TerminalError&) {
    }
    try {
        (void)table_records(packet.data);
    } catch (const TerminalError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velkora::fuzz::InputReader input(data, size);
    const std::size_t read_size = std::size_t{input.u8()} + 1;
    Bytes stream = input.rest();
    FrameReader reader;
    std::size_t consumed = 0;
    try {
        while (!stream.empty()) {
            const std::size_t count = std::min(read_size, stream.size());
            reader.append(stream.first(count));
            stream = stream.subspan(count);
            consumed += count;
            while (const auto packet = reader.next()) {
                velkora::fuzz::require(packet->data.size() + header_size <= max_packet_size);
                decode_packet(*packet);
            }
            velkora::fuzz::require(reader.pending() <= consumed);
        }
    } catch (const MalformedFrame&) {
    }
    return 0;
}
