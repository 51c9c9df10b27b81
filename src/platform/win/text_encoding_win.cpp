#include "platform/text_encoding.h"

#include <windows.h>

namespace velkora::platform {
namespace {

std::optional<std::wstring> ansi_to_wide(std::string_view bytes)
{
    const int size = static_cast<int>(bytes.size());
    const int length =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
    return wide;
}

} // namespace

std::optional<std::string> default_encoding_to_utf8(std::string_view bytes)
{
    if (bytes.empty()) {
        return std::string();
    }
    const auto wide = ansi_to_wide(bytes);
    if (!wide) {
        return std::nullopt;
    }
    const int wide_size = static_cast<int>(wide->size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide->data(), wide_size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide->data(), wide_size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

} // namespace velkora::platform
