// The user table decoder. Input: u32 user count, then the record bytes.
#include "fuzz_input.h"
#include "terminal/terminal_codec.h"

using namespace velkora::terminal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velkora::fuzz::InputReader input(data, size);
    const std::uint32_t count = input.u32();
    const Bytes records = input.rest();
    try {
        const UserIds users = decode_users(records, count);
        velkora::fuzz::require(users.size() <= records.size() / 28);
    } catch (const TerminalError&) {
    }
    return 0;
}
