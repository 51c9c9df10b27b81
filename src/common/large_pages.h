// A hint for the few buffers of many megabytes a sync fills (a terminal's table, its records,
// the upload body): each first touch of an ordinary 4 KiB page costs a page fault, which made up
// most of a large sync's system time.
#pragma once

#include <cstddef>

namespace velkora {

/// Asks the system to back the memory from `start` for `bytes` with large pages where it can.
/// Only a hint: it changes no content, fails silently, and does nothing for buffers too small to
/// hold a large page, or on systems without such a hint.
void prefer_large_pages(void* start, std::size_t bytes) noexcept;

} // namespace velkora
