// The attendance table decoder. Input: u32 record count, one byte of flags (bit 0: fall back to
// guessing the layout), then the record bytes. Every decoded punch must be a real date-time.
#include "fuzz_input.h"
#include "terminal/terminal_codec.h"

using namespace velkora::terminal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velkora::fuzz::InputReader input(data, size);
    const std::uint32_t count = input.u32();
    const bool fall_back = (input.u8() & 1U) != 0;
    const Bytes records = input.rest();
    const auto layout = choose_record_layout(records, count, fall_back);
    if (!layout) {
        return 0;
    }
    velkora::fuzz::require(layout->size >= 8);
    const UserIds users{{1, "1001"}, {2, ""}};
    const DecodedAttendance decoded = decode_attendance(records, *layout, users);
    velkora::fuzz::require(decoded.records.size() + decoded.skipped <= records.size() / 8);
    for (const AttendanceRecord& record : decoded.records) {
        velkora::fuzz::require(is_valid_punch_time(record.time));
    }
    try {
        (void)table_records(records);
    } catch (const TerminalError&) {
    }
    return 0;
}
