/*
 * Finds terminals on one private /24 network. It parses and checks dotted-decimal addresses and
 * ranges, and lists a range's host addresses. It then hands those addresses to a pool of threads
 * that share one atomic index, each asking one address at a time until the list or the look's
 * deadline runs out. Each answer is written into a slot indexed like the address list, so the
 * result keeps address order whichever thread finishes first. look_summary turns the counts and
 * the elapsed time into one line.
 */
#include "sync_attendance/terminal_search.h"

#include "platform/file_lock.h"
#include "platform/private_files.h"
#include "sync_attendance/sync_attendance.h"
#include "terminal/terminal_client.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace velkora::search {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One number 0..255 of dotted-decimal text: digits only, no leading zero.
std::optional<std::uint8_t> address_byte(std::string_view text)
{
    // A lone "0" passes, but "00" or "012" does not; a text of more than three characters could
    // never be 0..255.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    unsigned value = 0;
    // from_chars must consume the whole text, so "2a" fails; "256" parses and is then refused by
    // the range check.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// Asks the terminal at `address`, holding its lock meanwhile. Nothing when no terminal answers
// there; `busy` when its lock is held.
std::optional<FoundTerminal> ask_address(const LookRequest& request, const std::string& address,
                                         SteadyClock::time_point deadline, bool& busy)
{
    std::unique_ptr<platform::FileLock> lock;
    // With no lock folder there is no locking at all, and every address is asked.
    if (!request.lock_folder.empty()) {
        try {
            // A zero wait never blocks: a lock held elsewhere leaves `lock` empty at once.
            lock =
                platform::lock_file(request.lock_folder / terminal_lock_name(address, request.port),
                                    std::chrono::milliseconds(0));
        } catch (const std::exception&) {
            // A lock file that cannot be opened, or is not the user's own: leave it alone.
        }
        // A lock file that threw is also counted as busy, since `lock` stays empty.
        if (!lock) {
            busy = true;
            return std::nullopt;
        }
    }
    terminal::TerminalClient client(
        terminal::SessionOptions{.address = address,
                                 .port = request.port,
                                 .timeout = request.limits.answer_timeout,
                                 .connect_timeout = request.limits.connect_timeout,
                                 .deadline = deadline,
                                 .give_comm_key = false});
    // Once the connection is attempted, every outcome except silence returns a FoundTerminal, so a
    // failing terminal still appears in the result with its `problem`.
    FoundTerminal found{.address = address};
    try {
        client.connect();
    } catch (const terminal::CommKeyRequired&) {
        found.needs_key = true;
        return found;
    } catch (const terminal::TerminalNotAnswering&) {
        // Nothing answered here, so this address adds no entry to the result.
        return std::nullopt;
    } catch (const std::exception& e) {
        found.problem = e.what();
        return found;
    }
    try {
        if (request.serial_only) {
            found.serial_number = client.read_serial_number();
        } else {
            terminal::TerminalIdentity identity = client.read_identity();
            found.serial_number = std::move(identity.serial_number);
            found.firmware = std::move(identity.firmware);
            found.platform = std::move(identity.platform);
            found.users = identity.users;
            found.records = identity.records;
        }
    } catch (const std::exception& e) {
        found.problem = e.what();
    }
    // The lock, if any, lives until this function returns, after the disconnect.
    try {
        client.disconnect();
    } catch (const std::exception&) {
        // what it told stands
    }
    return found;
}

} // namespace

std::optional<Ipv4> parse_ipv4(std::string_view text)
{
    Ipv4 address{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The first three numbers must each end at a dot, and the fourth takes the rest, so
        // "1.2.3.4.5" fails because "4.5" is not a byte.
        const auto dot = i < 3 ? text.find('.') : std::string_view::npos;
        if (i < 3 && dot == std::string_view::npos) {
            return std::nullopt;
        }
        const auto byte = address_byte(text.substr(0, dot));
        if (!byte) {
            return std::nullopt;
        }
        address[i] = *byte;
        text = i < 3 ? text.substr(dot + 1) : std::string_view();
    }
    return address;
}

std::string ipv4_text(const Ipv4& address)
{
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
           std::to_string(address[2]) + "." + std::to_string(address[3]);
}

bool may_look_around(const Ipv4& address)
{
    return address[0] == 10 || address[0] == 127 ||
           (address[0] == 172 && address[1] >= 16 && address[1] <= 31) ||
           (address[0] == 192 && address[1] == 168);
}

std::string Range24::text() const
{
    return ipv4_text(Ipv4{prefix[0], prefix[1], prefix[2], 0}) + "/24";
}

std::vector<std::string> Range24::hosts(std::string_view except) const
{
    std::vector<std::string> addresses;
    // .0 and .255 are never listed, so a full range gives 254 addresses, or 253 when `except`
    // matches one of them.
    for (unsigned host = 1; host <= 254; ++host) {
        std::string address =
            ipv4_text(Ipv4{prefix[0], prefix[1], prefix[2], static_cast<std::uint8_t>(host)});
        // `except` is compared as text and must be written exactly as ipv4_text writes it.
        if (address != except) {
            addresses.push_back(std::move(address));
        }
    }
    return addresses;
}

std::optional<Range24> range_around(std::string_view address)
{
    const auto parsed = parse_ipv4(address);
    if (!parsed || !may_look_around(*parsed)) {
        return std::nullopt;
    }
    return Range24{{(*parsed)[0], (*parsed)[1], (*parsed)[2]}};
}

std::optional<Range24> parse_range(std::string_view text)
{
    constexpr std::string_view suffix = "/24";
    // The "<=" also refuses "/24" with no address before it.
    if (text.size() <= suffix.size() || text.substr(text.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    const auto address = parse_ipv4(text.substr(0, text.size() - suffix.size()));
    if (!address || (*address)[3] != 0) {
        return std::nullopt;
    }
    return range_around(ipv4_text(*address));
}

std::vector<std::string> LookResult::addresses_of(std::string_view serial) const
{
    std::vector<std::string> addresses;
    for (const FoundTerminal& terminal : found) {
        if (terminal.serial_number && *terminal.serial_number == serial) {
            addresses.push_back(terminal.address);
        }
    }
    return addresses;
}

LookResult look_for_terminals(const LookRequest& request)
{
    const auto began = SteadyClock::now();
    const auto deadline = began + request.limits.whole;
    const std::vector<std::string> addresses = request.range.hosts(request.except);
    std::vector<std::optional<FoundTerminal>> answers(addresses.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> asked{0};
    std::atomic<std::size_t> busy{0};
    const auto work = [&] {
        for (;;) {
            // The deadline is checked before an index is taken, so addresses left untaken are
            // later counted as not asked.
            if (SteadyClock::now() >= deadline) {
                return;
            }
            // The atomic post-increment hands each index to exactly one thread.
            const std::size_t index = next++;
            if (index >= addresses.size()) {
                return;
            }
            bool held = false;
            try {
                answers[index] = ask_address(request, addresses[index], deadline, held);
            } catch (...) {
                // a look never stops a sync: this address simply told nothing
            }
            // Each address that was taken counts once, as busy or asked, including one whose ask
            // threw.
            ++(held ? busy : asked);
        }
    };
    // An at_once of 0 counts as 1, and there are never more threads than addresses. The calling
    // thread is one of them, so the loop starts at 1. An empty list gives 0, and work() returns at
    // once.
    const std::size_t helpers =
        std::min(std::max<std::size_t>(request.limits.at_once, 1), addresses.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < helpers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            // The threads already started, together with this one, share the rest of the
            // addresses.
            break; // fewer at once than allowed
        }
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    LookResult result{.range = request.range};
    for (auto& answer : answers) {
        if (answer) {
            result.found.push_back(std::move(*answer));
        }
    }
    result.asked = asked;
    result.skipped_busy = busy;
    // The min keeps the subtraction from wrapping. For example, 254 addresses with 200 asked and 4
    // busy leave 50 not asked.
    result.not_asked = addresses.size() - std::min(addresses.size(), asked + busy);
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - began);
    return result;
}

std::string look_summary(const LookResult& result)
{
    // The time is rounded to tenths of a second: 1234 ms gives 12, written "1.2 s", and 1250 ms
    // gives 13, written "1.3 s".
    const auto tenths = (result.took.count() + 50) / 100;
    std::string text = std::to_string(result.asked) + " addresses asked, " +
                       std::to_string(result.found.size()) + " answering";
    if (result.skipped_busy > 0) {
        text += ", " + std::to_string(result.skipped_busy) + " being synced";
    }
    if (result.not_asked > 0) {
        text += ", " + std::to_string(result.not_asked) + " not asked in time";
    }
    return text + ", " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

} // namespace velkora::search
