// The Data Protection API round trip and the plain-text fallback, through the platform layer
// and through config.json.
#include "main/config_file.h"
#include "platform/token_protection.h"
#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace velkora {
namespace {

using platform::protect_token;
using platform::unprotect_token;

TEST(TokenProtection, RoundTripsThroughTheDataProtectionApi)
{
    // A typical token, one character, non-ASCII text with quotes and a backslash, and 4096 bytes.
    const std::string tokens[] = {
        "42|Zq8vA0bXkLmN3pQrStUvWxYz",
        "x",
        "Zoë 😀 \"quoted\" \\ back",
        std::string(4096, 'T'),
    };
    for (const auto& token : tokens) {
        SCOPED_TRACE(token.substr(0, 40));
        const std::string stored = protect_token(token);

        EXPECT_TRUE(stored.starts_with("dpapi:"));
        // A one-character token such as "x" could be found in the base64 text by chance, so the
        // check is made only for tokens of 8 or more characters.
        if (token.size() >= 8) { // a short token may turn up in any base64 text by chance
            EXPECT_EQ(stored.find(token), std::string::npos);
        }
        // Only base64 characters and the colon of the prefix, so the value needs no escaping
        // inside a JSON string.
        EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789+/=:"),
                  std::string::npos)
            << "not fit for a JSON string as it is: " << stored;
        EXPECT_EQ(unprotect_token(stored), token);
    }
}

TEST(TokenProtection, ProtectsTheSameTokenDifferentlyEachTime)
{
    // Two protections of one token differ, so two stored values do not show whether their tokens
    // are equal.
    EXPECT_NE(protect_token("same"), protect_token("same"));
}

TEST(TokenProtection, TakesWhatItCannotOpenAsPlainText)
{
    const std::string stored = protect_token("secret-token");
    // The blob ends in its HMAC: a changed byte there, or a blob cut short, fails its check.
    std::string tampered = stored;
    // The character 8 from the end lies in the blob's final bytes; swapping A and B changes it
    // whatever it was.
    char& in_mac = tampered[tampered.size() - 8];
    in_mac = in_mac == 'A' ? 'B' : 'A';
    // No prefix, an empty payload, text that is not base64, base64 that is no blob, a tampered and
    // a shortened blob, a prefix in other case, and a leading space.
    const std::string values[] = {
        "42|plain-token",
        "dpapi:",
        "dpapi:not base64 at all!",
        "dpapi:AAAAAAAAAAAAAAAAAAAAAAAAAAAA",
        tampered,
        stored.substr(0, stored.size() - 12),
        "DPAPI:" + stored.substr(6),
        " " + stored,
    };
    for (const auto& value : values) {
        EXPECT_EQ(unprotect_token(value), std::nullopt) << value;
    }
}

class StoredToken : public ::testing::Test
{
protected:
    std::filesystem::path path() const { return folder.path() / "config.json"; }
    std::string file_text() const
    {
        std::ifstream in(path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing_support::TemporaryFolder folder{"velkora-token"};
    RunContext context{.data_folder = folder.path()};
};

TEST_F(StoredToken, IsWrittenProtectedAndReadBack)
{
    config::save_token_to_config(context, "42|secret-token");

    // The token text must not appear anywhere in the file; the key instead holds a value with the
    // protected prefix.
    EXPECT_EQ(file_text().find("secret-token"), std::string::npos);
    EXPECT_NE(file_text().find("\"auth_token\": \"dpapi:"), std::string::npos);
    EXPECT_EQ(config::read_token(context), "42|secret-token");
}

TEST_F(StoredToken, WrittenInPlainTextIsUsedAsItIs)
{
    // A hand-written value without the prefix, which read_token has to give back as it is.
    std::ofstream(path(), std::ios::binary) << "{\r\n    \"auth_token\": \"42|typed-by-hand\"\r\n}";

    EXPECT_EQ(config::read_token(context), "42|typed-by-hand");
}

} // namespace
} // namespace velkora
