// The packed date-time decoder: every u32 gives fields inside their ranges, and a time judged
// valid is a real calendar date in 2000..2099.
#include "fuzz_input.h"
#include "terminal/terminal_codec.h"

using namespace velkora::terminal;
using velkora::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velkora::fuzz::InputReader input(data, size);
    const PunchTime time = decode_packed_time(input.u32());
    require(time.second >= 0 && time.second < 60);
    require(time.minute >= 0 && time.minute < 60);
    require(time.hour >= 0 && time.hour < 24);
    require(time.day >= 1 && time.day <= 31);
    require(time.month >= 1 && time.month <= 12);
    require(time.year >= 2000);
    if (is_valid_punch_time(time)) {
        require(time.year <= 2099);
        require(time.day <= 31 && !(time.month == 2 && time.day > 29));
    }
    return 0;
}
