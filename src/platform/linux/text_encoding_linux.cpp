/*
 * On Linux the default encoding is already UTF-8, so input that checks out as UTF-8 is returned
 * unchanged.
 */
#include "common/utf8.h"
#include "platform/text_encoding.h"

namespace velkora::platform {

std::optional<std::string> default_encoding_to_utf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8_sequence_length(bytes, at);
        // A length of zero would leave at where it is and loop forever, so it rejects the whole
        // input instead.
        if (length == 0) {
            return std::nullopt;
        }
        at += length;
    }
    return std::string(bytes);
}

} // namespace velkora::platform
