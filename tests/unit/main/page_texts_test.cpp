/*
 * Tests the texts a page builds from the service's data: a device card's title and address line
 * from a device record read from JSON, a log timestamp turned into a readable date, the fields of
 * a log entry, and whether a response reads as a success. Each test is a table of input and
 * expected text, and a failing case reports its input.
 */
#include "main/page_texts.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

struct TextCase
{
    // The input: a JSON record for the device tests, or a raw string for the time tests.
    const char* record;
    const char* expected;
};

TEST(DeviceCardTexts, TitleFollowsNameAndType)
{
    // The name falls back to "Unknown Device" when it is missing or null, but an empty name stays
    // empty. The type is added after " - " only when it is not empty, and a numeric type is
    // printed as its digits. A record that is not an object reads as an empty one.
    const TextCase cases[] = {
        {R"({"device_name": "Gate", "device_type": "K40"})", "Gate - K40"},
        {R"({"device_name": "Gate", "device_type": ""})", "Gate"},
        {R"({"device_name": "Gate"})", "Gate"},
        {R"({"device_name": "Gate", "device_type": null})", "Gate"},
        {R"({})", "Unknown Device"},
        {R"({"device_name": null, "device_type": "K40"})", "Unknown Device - K40"},
        {R"({"device_name": ""})", ""},
        {R"({"device_name": "Tür Ost", "device_type": 7})", "Tür Ost - 7"},
        {R"([1, 2])", "Unknown Device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_card_title(read_device_record(Json::parse(c.record))), c.expected)
            << c.record;
    }
}

TEST(DeviceCardTexts, AddressLineFollowsIpAndPort)
{
    // A missing or null IP reads "No IP", and a missing or null port reads 4370. A port given as a
    // string is kept exactly as written, spaces and emptiness included.
    const TextCase cases[] = {
        {R"({"ip_address": "10.0.0.7", "port": 4371})", "IP: 10.0.0.7  •  Port: 4371"},
        {R"({"ip_address": "10.0.0.7", "port": "4371"})", "IP: 10.0.0.7  •  Port: 4371"},
        {R"({"ip_address": "10.0.0.7"})", "IP: 10.0.0.7  •  Port: 4370"},
        {R"({"ip_address": null, "port": null})", "IP: No IP  •  Port: 4370"},
        {R"({})", "IP: No IP  •  Port: 4370"},
        {R"({"ip_address": "", "port": ""})", "IP:   •  Port: "},
        {R"({"ip_address": "h", "port": " 4371 "})", "IP: h  •  Port:  4371 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_address_line(read_device_record(Json::parse(c.record))), c.expected)
            << c.record;
    }
}

TEST(LogTimeText, ReadsTheFormsTheServiceWrites)
{
    // The date and time may be split by a T or by white space, including U+00A0 and U+3000.
    // Single-digit fields are padded, and a fraction with whatever follows it after the seconds is
    // dropped. 2000 is a leap year here.
    const TextCase cases[] = {
        {"2024-05-01T10:20:30.000000Z", "May 01, 2024 • 10:20:30"},
        {"2024-05-01 10:20:30", "May 01, 2024 • 10:20:30"},
        {"2024-05-01T10:20:30Z", "May 01, 2024 • 10:20:30"},
        {"2024-05-01T10:20:30.5+05:00", "May 01, 2024 • 10:20:30"},
        {"2024-12-31T23:59:59.999Z", "Dec 31, 2024 • 23:59:59"},
        {"2024-1-2 3:4:5", "Jan 02, 2024 • 03:04:05"},
        {"2024-01-01 \t\n 00:00:00", "Jan 01, 2024 • 00:00:00"},
        {"2024-01-01\u00a0\u3000 00:00:00", "Jan 01, 2024 • 00:00:00"},
        {"2024-05- 1 10:20:30", "May 01, 2024 • 10:20:30"},
        {"2024-02-29 12:00:00", "Feb 29, 2024 • 12:00:00"},
        {"2000-02-29 12:00:00", "Feb 29, 2000 • 12:00:00"},
        {"2024-05-01T10:20:30.Z+99", "May 01, 2024 • 10:20:30"},
        {"ZZ2024-05-01ZT10:20:30Z", "May 01, 2024 • 10:20:30"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_time_text(c.record), c.expected) << c.record;
    }
}

TEST(LogTimeText, LeavesAnythingElseUnchanged)
{
    // Anything that does not fit is returned exactly as given. This includes an offset with no
    // fraction before it, a missing seconds field, a year of other than four digits, a leading or
    // trailing space, no separator, slashes, or a lowercase t. It also includes a month, day, hour
    // or minute out of range, any second of 60 or more, year zero, 29 Feb 1900 or 2023, and text
    // that is already formatted.
    const char* unchanged[] = {
        "",
        "yesterday",
        "2024-05-01T10:20:30+05:00",
        "2024-05-01T10:20:30-0500",
        "2024-05-01",
        "2024-05-01T10:20",
        "24-05-01 10:20:30",
        "02024-05-01 10:20:30",
        "2024-05-01T10:20:30 ",
        " 2024-05-01 10:20:30",
        "2024-05-0110:20:30",
        "2024/05/01 10:20:30",
        "2024-13-01 10:20:30",
        "2024-00-01 10:20:30",
        "2024-05-00 10:20:30",
        "2024-04-31 10:20:30",
        "2023-02-29 10:20:30",
        "1900-02-29 10:20:30",
        "0000-01-01 10:20:30",
        "2024-05-01 24:00:00",
        "2024-05-01 10:60:00",
        "2024-06-30 23:59:60",
        "2024-06-30T23:59:61.000000Z",
        "2024-05-01 10:20:62",
        "2024-005-01 10:20:30",
        "2024-05-01 10:20:030",
        "2024-05-01t10:20:30",
        "2024-05- 12 10:20:30",
        "May 01, 2024 • 10:20:30",
    };
    for (const char* text : unchanged) {
        EXPECT_EQ(log_time_text(text), text) << text;
    }
}

TEST(LogEntryTexts, MissingNullAndOtherValues)
{
    const Json entry =
        Json::parse(R"({"created_at": null, "logs": 12, "response": {"is_success": false}})");
    // A null time gives empty text and a numeric one its digits. A number for logs is shown as
    // digits. An object response is written as compact JSON, and a null one as empty text.
    EXPECT_EQ(log_entry_time_text(entry), "");
    EXPECT_EQ(log_entry_summary(entry), "12");
    EXPECT_EQ(log_entry_response(entry), R"({"is_success":false})");

    const Json numbered = Json::parse(R"({"created_at": 1714558830})");
    EXPECT_EQ(log_entry_time_text(numbered), "1714558830");
    EXPECT_EQ(log_entry_summary(Json::object()), "");
    EXPECT_EQ(log_entry_response(Json::parse(R"({"response": null})")), "");
}

TEST(ResponseDot, StatusDecidesWhereTheDetailStartsWithOne)
{
    struct Case
    {
        const char* response;
        bool success;
    };
    // A "Status: N" at the very start decides the result, optionally after a well-formed "Period
    // date to date | " prefix: 200 to 299 is a success, leading zeros are allowed, and a number
    // too large is not. Otherwise, "success", "successful" or "successfully" must appear as a
    // whole word in any case. Letters next to it, such as "é", break it, while digits, punctuation
    // or emoji do not. A malformed status or period falls back to this word rule.
    const Case cases[] = {
        {"ok", false},
        {"Success", true},
        {"Unsuccessful", false},
        {"Status: 200 | Response: ok", true},
        {"Status: 201 | Response: created", true},
        {"Status: 299", true},
        {"Status: 300 | Response: success", false},
        {"Status: 500 | Response: the upload was not a success", false},
        {"Status: 199 | Response: successful", false},
        {R"(Status: 422 | Response: {"is_success": false})", false},
        {"Status: 0200 | Response: ok", true},
        {"Status: 20000000000000000000000 | Response: success", false},
        {"Status: abc | Response: success", true},
        {"status: 500 success", true},
        {" Status: 500 success", true},
        {"Attendance logs synced successfully", true},
        {"SUCCESSFUL", true},
        {"successfulness", false},
        {"successes", false},
        {"unsuccessfully done", false},
        {"is_success", true},
        {"[success]", true},
        {"success2", true},
        {"ésuccess", false},
        {"success—done", true},
        {"✅success", true},
        {"", false},
        {"succes", false},
        {"Connection refused", false},
        // A period's upload: its status decides, as a sync's.
        {"Period 2026-11-10 to 2026-11-17 | Status: 200 | Response: ok", true},
        {"Period 2026-11-10 to 2026-11-17 | Status: 500 | Response: success", false},
        {"Period 2026-11-10 to 2026-11-1 | Status: 500 | Response: success", true},
        {"Period soon | Status: 200 | Response: ok", false},
        {"Set successfully: was 7 min behind, now 0 s", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(response_reads_as_success(c.response), c.success) << c.response;
    }
}

// Bytes that are not well-formed UTF-8 are neither white space nor letters, whatever code point
// a careless reading would make of them (here an overlong space and an overlong "A").
TEST(PageTexts, ReadBrokenUtf8AsNoCharacter)
{
    // The overlong pair C0 A0 is not a space, so the time is left unchanged. C2 A0 is a valid
    // U+00A0 and is read as one.
    EXPECT_EQ(log_time_text("2024-01-01\xC0\xA0"
                            "00:00:00"),
              "2024-01-01\xC0\xA0"
              "00:00:00");
    EXPECT_EQ(log_time_text("2024-01-01\xC2\xA0"
                            "00:00:00"),
              "Jan 01, 2024 • 00:00:00");
    // A stray or cut-off byte next to "success" is no letter, so the word still stands on its own.
    // A valid "é" after it, as in the last check, joins the word and breaks it.
    const char* successes[] = {"\xC1\x81success", "success\xC1\x81", "\xC3success",
                               "success\xE2\x82"};
    for (const char* response : successes) {
        EXPECT_TRUE(response_reads_as_success(response)) << testing::PrintToString(response);
    }
    EXPECT_FALSE(response_reads_as_success("success\xC3\xA9"));
}

} // namespace
} // namespace velkora
