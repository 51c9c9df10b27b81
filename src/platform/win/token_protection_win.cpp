// Token protection on Windows: the Data Protection API for the current user, so that only the
// same user on the same machine can open the stored value. Stored as "dpapi:" + base64.
#include "common/error.h"
#include "platform/token_protection.h"

#include <windows.h>
#include <vector>
#include <wincrypt.h>

namespace velkora::platform {
namespace {

// Marks stored values made by protect_token; anything else is not treated as protected.
constexpr std::string_view protected_prefix = "dpapi:";

// Two calls: the first yields the length with room for a terminating NUL, the second writes the
// text and sets the length without it, which resize then drops; CRYPT_STRING_NOCRLF keeps the
// result on one line.
std::string to_base64(const BYTE* data, DWORD size)
{
    DWORD length = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    if (!CryptBinaryToStringA(data, size, flags, nullptr, &length)) {
        throw Error("cannot encode the protected token");
    }
    std::string text(length, '\0');
    if (!CryptBinaryToStringA(data, size, flags, text.data(), &length)) {
        throw Error("cannot encode the protected token");
    }
    text.resize(length);
    return text;
}

// Text that is not base64 gives nothing rather than an exception, like every other failure in
// unprotect_token.
std::optional<std::vector<BYTE>> from_base64(std::string_view text)
{
    DWORD length = 0;
    const auto size = static_cast<DWORD>(text.size());
    if (!CryptStringToBinaryA(text.data(), size, CRYPT_STRING_BASE64, nullptr, &length, nullptr,
                              nullptr)) {
        return std::nullopt;
    }
    std::vector<BYTE> bytes(length);
    if (!CryptStringToBinaryA(text.data(), size, CRYPT_STRING_BASE64, bytes.data(), &length,
                              nullptr, nullptr)) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

} // namespace

std::string protect_token(std::string_view token)
{
    DATA_BLOB input{static_cast<DWORD>(token.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
    DATA_BLOB output{};
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail instead of showing a prompt; no extra entropy
    // is given, so the user's key alone decides who can open it.
    if (!CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &output)) {
        throw Error("cannot protect the token: error " + std::to_string(GetLastError()));
    }
    std::string text;
    // The blob from CryptProtectData must be freed with LocalFree whether encoding succeeds or
    // throws.
    try {
        text = std::string(protected_prefix) + to_base64(output.pbData, output.cbData);
    } catch (...) {
        LocalFree(output.pbData);
        throw;
    }
    LocalFree(output.pbData);
    return text;
}

// A value without the prefix, with bad base64, or that the current user cannot decrypt (another
// user, another machine) all give nothing.
std::optional<std::string> unprotect_token(std::string_view stored)
{
    if (!stored.starts_with(protected_prefix)) {
        return std::nullopt;
    }
    stored.remove_prefix(protected_prefix.size());
    auto bytes = from_base64(stored);
    if (!bytes) {
        return std::nullopt;
    }
    DATA_BLOB input{static_cast<DWORD>(bytes->size()), bytes->data()};
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output)) {
        return std::nullopt;
    }
    // Copied out before the system's buffer is freed.
    std::string token(reinterpret_cast<const char*>(output.pbData), output.cbData);
    LocalFree(output.pbData);
    return token;
}

} // namespace velkora::platform
