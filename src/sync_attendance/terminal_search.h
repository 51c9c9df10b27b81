// Looking for terminals on one /24 network: which addresses may be looked at at all, and a
// bounded, read-only look that asks each terminal answering on a port who it is.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkora::search {

/// An IPv4 address, most significant byte first.
using Ipv4 = std::array<std::uint8_t, 4>;

/// The address of dotted-decimal text of exactly four numbers 0..255 ("192.168.1.20"); nothing
/// for any other text (a name, a short form, leading zeros, spaces, IPv6).
[[nodiscard]] std::optional<Ipv4> parse_ipv4(std::string_view text);

/// The address as dotted-decimal text.
[[nodiscard]] std::string ipv4_text(const Ipv4& address);

/// Whether the address lies in a range that may be looked around: 10/8, 172.16/12,
/// 192.168/16 or 127/8. No other address is ever looked at.
[[nodiscard]] bool may_look_around(const Ipv4& address);

/// A /24 network, by its first three bytes.
struct Range24
{
    std::array<std::uint8_t, 3> prefix{};

    /// "A.B.C.0/24".
    [[nodiscard]] std::string text() const;
    /// Its addresses that a host may have, .1 to .254, without `except`.
    [[nodiscard]] std::vector<std::string> hosts(std::string_view except = {}) const;

    bool operator==(const Range24&) const = default;
};

/// The /24 around `address` when it is dotted-decimal text in a range that may be looked
/// around; nothing otherwise.
[[nodiscard]] std::optional<Range24> range_around(std::string_view address);

/// The range written "A.B.C.0/24" when it may be looked around; nothing for any other text
/// (another prefix length, a host part other than 0, a public range).
[[nodiscard]] std::optional<Range24> parse_range(std::string_view text);

/// The bounds of one look.
struct LookLimits
{
    std::chrono::milliseconds connect_timeout{300};
    /// The longest wait for one answer of a terminal that accepted the connection.
    std::chrono::milliseconds answer_timeout{2000};
    std::size_t at_once = 32;
    std::chrono::milliseconds whole{10'000};
};

/// What to look for.
struct LookRequest
{
    Range24 range;
    int port = 4370;
    /// An address of the range not to ask (the one already tried).
    std::string except{};
    /// The folder of the terminals' lock files: an address whose lock is held (a sync or an
    /// action has that terminal) is skipped, and the lock is held while asking. Empty: no locks.
    std::filesystem::path lock_folder{};
    /// Ask only for the serial number; otherwise also firmware, platform and counts.
    bool serial_only = true;
    LookLimits limits{};
};

/// One address where a terminal answered on the port.
struct FoundTerminal
{
    std::string address{};
    std::optional<std::string> serial_number{};
    std::optional<std::string> firmware{};
    std::optional<std::string> platform{};
    std::optional<std::uint32_t> users{};
    std::optional<std::uint32_t> records{};
    /// It asks for its communication key: it was told nothing and asked nothing.
    bool needs_key = false;
    /// Why it could not be asked, when it accepted the connection and then failed.
    std::string problem{};
};

/// How a look went.
struct LookResult
{
    Range24 range{};
    std::vector<FoundTerminal> found{}; ///< in address order
    std::size_t asked = 0;              ///< addresses tried
    std::size_t skipped_busy = 0;       ///< addresses whose terminal lock was held
    std::size_t not_asked = 0;          ///< addresses left when the look's time was up
    std::chrono::milliseconds took{0};

    /// The addresses where a terminal gave `serial`.
    [[nodiscard]] std::vector<std::string> addresses_of(std::string_view serial) const;
};

/// Looks at every host address of the range but `except`, at most `at_once` at a time, each
/// connection given `connect_timeout`, the whole look ending within `whole` (plus the closing
/// of the last connections). Each terminal that answers is asked read-only requests and let go
/// at once; a terminal asking for its communication key is not given one. Never throws.
[[nodiscard]] LookResult look_for_terminals(const LookRequest& request);

/// One line about a look's outcome: "{n} answering, {k} being synced, {m} not asked in time,
/// {s} s".
[[nodiscard]] std::string look_summary(const LookResult& result);

} // namespace velkora::search
