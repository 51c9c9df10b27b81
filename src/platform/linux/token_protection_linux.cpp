// Token protection on Linux: authenticated encryption (libsodium secretbox, XSalsa20-Poly1305)
// under a random 32-byte key that is kept in the user's configuration folder, readable and
// writable by the owner only.
//
// What it protects against: the token being read from config.json alone - a copied or
// backed-up config file, a file shared by mistake, a shoulder-surfed editor window - and
// a protected value being altered unnoticed (it then fails to open and is taken as plain text).
// What it does not protect against: anyone who can read the key file, i.e. processes running
// as the same user, root, or a backup that holds both files. Linux has no per-user secret
// store that a cron job can reach without a login session, so this is the same trust boundary
// the user's home folder already has.
#include "common/error.h"
#include "platform/data_folder.h"
#include "platform/token_protection.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velkora::platform {
namespace {

constexpr std::string_view protected_prefix = "v1:";
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

void ensure_sodium()
{
    if (sodium_init() < 0) {
        throw Error("cannot start the encryption library");
    }
}

std::filesystem::path key_folder()
{
    if (auto folder = user_config_folder()) {
        return *folder;
    }
    throw Error("cannot find the user's configuration folder (HOME is not set)");
}

std::filesystem::path key_path()
{
    return key_folder() / "token.key";
}

std::optional<Key> read_key(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    Key key{};
    const ssize_t got = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (got != static_cast<ssize_t>(key.size())) {
        return std::nullopt;
    }
    return key;
}

// Creates the key file once; when another process wins the race, its key is used.
Key create_key(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    ::chmod(path.parent_path().c_str(), 0700);
    Key key{};
    randombytes_buf(key.data(), key.size());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            if (auto existing = read_key(path)) {
                return *existing;
            }
        }
        throw Error("cannot create the key file " + path.string() + ": " + std::strerror(errno));
    }
    const bool written =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        std::filesystem::remove(path, ignored);
        throw Error("cannot write the key file " + path.string());
    }
    return key;
}

std::string to_base64(const std::vector<unsigned char>& bytes)
{
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text)
{
    std::vector<unsigned char> bytes(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

} // namespace

std::string protect_token(std::string_view token)
{
    ensure_sodium();
    const auto path = key_path();
    const auto existing = read_key(path);
    const Key key = existing ? *existing : create_key(path);

    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      token.size());
    unsigned char* nonce = sealed.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(token.data()), token.size(), nonce,
                          key.data());
    return std::string(protected_prefix) + to_base64(sealed);
}

std::optional<std::string> unprotect_token(std::string_view stored)
{
    if (!stored.starts_with(protected_prefix) || sodium_init() < 0) {
        return std::nullopt;
    }
    stored.remove_prefix(protected_prefix.size());
    const auto sealed = from_base64(stored);
    constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (!sealed || sealed->size() < overhead) {
        return std::nullopt;
    }
    std::optional<Key> key;
    try {
        key = read_key(key_path());
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!key) {
        return std::nullopt;
    }
    std::string token(sealed->size() - overhead, '\0');
    const unsigned char* nonce = sealed->data();
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char*>(token.data()), nonce + crypto_secretbox_NONCEBYTES,
            sealed->size() - crypto_secretbox_NONCEBYTES, nonce, key->data()) != 0) {
        return std::nullopt;
    }
    return token;
}

} // namespace velkora::platform
