// The frame reassembler, the packet decoders and the assembly of DATA pieces into a table: the
// bytes a terminal sends, cut into reads of a size the input chooses. Input: one byte (read size
// - 1; an odd size also treats the pieces as datagrams, which may be repeated or reordered),
// then the stream. Each PREPARE_DATA starts a chunk of the length it announces (at most one TCP
// chunk); the DATA packets that follow are placed into it.
#include "fuzz_input.h"
#include "terminal/terminal_codec.h"

#include <optional>
#include <vector>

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

// The DATA pieces of the chunks the stream announces, placed as the session places them.
class Chunks
{
public:
    explicit Chunks(bool datagrams) : datagrams_(datagrams) {}

    void take(const PacketView& packet)
    {
        if (packet.command == code::prepare_data && packet.data.size() >= 4) {
            area_.assign(std::min(read_u32(packet.data.data()), max_chunk_size), 0);
            pieces_.emplace(area_, packet.session, datagrams_);
            return;
        }
        if (!pieces_ || packet.command != code::data) {
            return;
        }
        if (pieces_->add(packet.session, packet.data) == PieceAssembler::Outcome::too_much) {
            pieces_.reset();
            return;
        }
        velkora::fuzz::require(pieces_->received() <= area_.size());
        if (pieces_->complete()) {
            pieces_->finish();
            pieces_.reset();
        }
    }

private:
    bool datagrams_;
    std::vector<std::uint8_t> area_;
    std::optional<PieceAssembler> pieces_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velkora::fuzz::InputReader input(data, size);
    const std::size_t read_size = std::size_t{input.u8()} + 1;
    Bytes stream = input.rest();
    FrameReader reader;
    Chunks chunks(read_size % 2 == 1);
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
                chunks.take(*packet);
            }
            velkora::fuzz::require(reader.pending() <= consumed);
        }
    } catch (const MalformedFrame&) {
    }
    return 0;
}
