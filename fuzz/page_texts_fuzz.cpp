// The texts of the window's pages: the input is read as a log entry's created_at and response,
// and, when it parses as JSON, as a device record and a log entry. The time text is either the
// input unchanged or exactly "Mmm DD, YYYY • HH:MM:SS".
#include "fuzz_input.h"
#include "main/page_texts.h"

#include <string>
#include <string_view>

using namespace velkora;

namespace {

bool is_formatted_time(const std::string& text)
{
    // "May 01, 2024 • 10:20:30": the bullet takes three bytes in UTF-8.
    constexpr std::string_view shape = "Aaa 00, 0000 \xE2\x80\xA2 00:00:00";
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char want = shape[i];
        const char got = text[i];
        const bool fits = want == '0'   ? (got >= '0' && got <= '9')
                          : want == 'A' ? (got >= 'A' && got <= 'Z')
                          : want == 'a' ? (got >= 'a' && got <= 'z')
                                        : got == want;
        if (!fits) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string time = log_time_text(text);
    velkora::fuzz::require(time == text || is_formatted_time(time));
    (void)response_reads_as_success(text);

    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return 0;
    }
    const DeviceRecord record = read_device_record(document);
    (void)device_card_title(record);
    (void)device_address_line(record);
    (void)log_entry_time_text(document);
    (void)log_entry_summary(document);
    (void)response_reads_as_success(log_entry_response(document));
    return 0;
}
