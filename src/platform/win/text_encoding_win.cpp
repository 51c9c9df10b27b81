/*
 * Converts text between UTF-8, the system's ANSI code page and UTF-16 with the Windows conversion
 * calls, each asking first for the size needed and then filling a buffer of exactly that size.
 */
#include "platform/text_encoding.h"

#include <windows.h>
#include <algorithm>

namespace velkora::platform {
namespace {

// `bytes` in `code_page` as UTF-16; nothing when some of them are not of that code page.
std::optional<std::wstring> to_utf16(UINT code_page, std::string_view bytes)
{
    // Handled apart because the conversion call fails on zero bytes.
    if (bytes.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(bytes.size());
    const int length =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    // MB_ERR_INVALID_CHARS makes any byte sequence foreign to the code page fail the size query,
    // which then returns 0.
    if (length <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
    return wide;
}

} // namespace

std::optional<std::wstring> utf8_to_utf16(std::string_view text)
{
    return to_utf16(CP_UTF8, text);
}

std::string utf16_to_utf8(std::wstring_view text)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    // A failed size query gives 0, and so an empty string.
    std::string utf8(static_cast<std::size_t>(std::max(length, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::optional<std::string> default_encoding_to_utf8(std::string_view bytes)
{
    const auto wide = to_utf16(CP_ACP, bytes);
    if (!wide) {
        return std::nullopt;
    }
    return utf16_to_utf8(*wide);
}

} // namespace velkora::platform
