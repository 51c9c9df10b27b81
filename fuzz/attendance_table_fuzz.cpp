// The attendance table decoder. Input: u32 record count (0: the layout is chosen from the table
// alone), one byte giving the year of the terminal's clock (2000 + byte mod 100), then the record
// bytes. Every decoded punch must be a real date-time, and a layout chosen with a count must
// divide the table into about that many records.
#include "fuzz_input.h"
#include "terminal/terminal_codec.h"

using namespace velkora::terminal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velkora::fuzz::InputReader input(data, size);
    const std::uint32_t count = input.u32();
    const PunchTime around{2000 + input.u8() % 100, 6, 15, 12, 0, 0};
    const Bytes records = input.rest();
    const auto layout = choose_record_layout(records, count, around);
    if (!layout) {
        return 0;
    }
    velkora::fuzz::require(layout->size >= 8 && layout->size <= max_record_size);
    if (count > 0 && !records.empty()) {
        const std::uint64_t read = records.size() / layout->size;
        velkora::fuzz::require(records.size() % layout->size == 0 &&
                               read + record_count_slack >= count &&
                               read <= std::uint64_t{count} + record_count_slack);
    }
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
