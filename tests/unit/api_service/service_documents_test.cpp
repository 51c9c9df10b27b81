// The readers of the service's answers against the shapes a service in trouble sends.
#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/error.h"

#include <gtest/gtest.h>
#include <limits>

namespace velkora {
namespace {

using Kind = AnswerFault::Kind;

// Builds the fault a reader gives when the service answered but declined, so each case table
// states its expected outcome as plain data.
AnswerFault refused(std::string text)
{
    return {Kind::refused, std::move(text)};
}

// Builds the fault a reader gives when the answer has a shape it cannot use, such as text that is
// not JSON, a top level that is not an object or a list that is not an array.
AnswerFault unreadable(std::string text)
{
    return {Kind::unreadable, std::move(text)};
}

// Reduces read_sign_in's result to its fault alone, so a successful sign-in compares equal to
// std::nullopt in the tables and a sign-in's token is checked only where that matters.
std::optional<AnswerFault> sign_in_fault(const ServiceAnswer& answer)
{
    const auto reading = read_sign_in(answer);
    if (const auto* fault = std::get_if<AnswerFault>(&reading)) {
        return *fault;
    }
    return std::nullopt;
}

// The devices page judges is_success by its truth, not by its type: 1 and the text "false" count
// as success, while 0, an empty text, an empty array and a missing member count as refusal. A null
// message falls back to the page's own words, and a message that is not text is dumped, so 42
// becomes "42".
TEST(ServiceDocuments, SuccessCountsByTruthAndAMessageThatIsNotTextIsWrittenOut)
{
    const struct
    {
        const char* body;
        std::optional<AnswerFault> fault; // of the devices page
    } cases[] = {
        {R"({"is_success":true,"message":"ok","data":{}})", std::nullopt},
        {R"({"is_success":1})", std::nullopt},
        {R"({"is_success":"false"})", std::nullopt}, // non-empty text counts as true
        {R"({"is_success":0,"message":null})", refused("Failed to load devices")},
        {R"({"is_success":"","message":42})", refused("42")},
        {R"({"is_success":[],"message":"Unauthenticated."})", refused("Unauthenticated.")},
        {R"({"message":"Unauthenticated."})", refused("Unauthenticated.")},
    };
    // Every body is read with status 200, so only the envelope decides. None of the bodies carries
    // a settings list, so the items stay empty even on success.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Listing listing = read_devices_page({200, c.body});
        EXPECT_TRUE(listing.items.empty());
        EXPECT_EQ(listing.fault, c.fault);
    }
}

// The same fault reads differently on each page and at sign-in; the texts are what the
// operator sees.
TEST(ServiceDocuments, EachReaderHasItsOwnWordsForTheSameFault)
{
    // Each row gives one answer and the fault that each of the three readers must report for it,
    // so the page readers' wording and the sign-in wording can be compared side by side.
    const struct
    {
        const char* what;
        ServiceAnswer answer;
        AnswerFault devices;
        AnswerFault logs;
        std::optional<AnswerFault> sign_in; // none: a successful sign-in
    } cases[] = {
        {"401 with a refusal",
         {401, R"({"is_success":false,"message":"Token expired"})"},
         refused("API Error"),
         refused("API Error while fetching logs"),
         refused("Token expired")},
        {"502, empty",
         {502, ""},
         refused("API Error"),
         refused("API Error while fetching logs"),
         unreadable("Server returned empty response (Status: 502)")},
        {"200, empty",
         {200, ""},
         refused("Received empty device settings from server."),
         refused("Received empty logs from server."),
         unreadable("Server returned empty response (Status: 200)")},
        {"refused without a message",
         {200, R"({"is_success":false})"},
         refused("Failed to load devices"),
         refused("Failed to load logs"),
         refused("Login Failed")},
        {"not JSON",
         {200, "<html>Bad gateway</html>"},
         unreadable("the service's answer is not JSON (status 200): <html>Bad gateway</html>"),
         unreadable("the service's answer is not JSON (status 200): <html>Bad gateway</html>"),
         unreadable("Server returned invalid JSON (Status: 200)")},
        {"not an object",
         {200, R"([{"is_success":true}])"},
         unreadable("Server returned an answer that is not a JSON object (Status: 200)"),
         unreadable("Server returned an answer that is not a JSON object (Status: 200)"),
         unreadable("Server returned an answer that is not a JSON object (Status: 200)")},
        {"data not an object",
         {200, R"({"is_success":true,"data":"tok"})"},
         unreadable("Server returned a \"data\" that is not a JSON object"),
         unreadable("Server returned a \"data\" that is not a JSON object"),
         unreadable("Server reported success but sent no sign-in token (Status: 200)")},
        {"lists of text",
         {200, R"({"is_success":true,"data":{"settings":"x","data":"y"}})"},
         unreadable("Server returned a \"settings\" that is not a JSON array"),
         unreadable("Server returned a \"data\" that is not a JSON array"),
         unreadable("Server reported success but sent no sign-in token (Status: 200)")},
        {"lists of objects",
         {200, R"({"is_success":true,"data":{"settings":{},"data":{}}})"},
         unreadable("Server returned a \"settings\" that is not a JSON array"),
         unreadable("Server returned a \"data\" that is not a JSON array"),
         unreadable("Server reported success but sent no sign-in token (Status: 200)")},
    };
    // On a status that is not 2xx, the page readers give a generic "API Error" and ignore the
    // service's message, while sign-in passes "Token expired" through. On an empty body, sign-in
    // names the status, and on a valid envelope with no usable token it reports a missing token
    // rather than the data's shape.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_devices_page(c.answer).fault, c.devices);
        EXPECT_EQ(read_logs_page(c.answer).fault, c.logs);
        EXPECT_EQ(sign_in_fault(c.answer), c.sign_in);
    }
}

// An absent, null or empty container gives no items and no fault. Otherwise the listing keeps the
// objects up to the first item that is not an object, then stops with an unreadable fault that
// quotes that item as JSON.
TEST(ServiceDocuments, PageListsAreTheArrayUpToTheFirstItemThatIsNotAnObject)
{
    for (const char* body : {R"({"is_success":true})", R"({"is_success":true,"data":null})",
                             R"({"is_success":true,"data":{}})",
                             R"({"is_success":true,"data":{"settings":null,"data":null}})",
                             R"({"is_success":true,"data":{"settings":[],"data":[]}})"}) {
        SCOPED_TRACE(body);
        // Both readers run on the same body, because an empty page must come out the same on each.
        for (const Listing& listing :
             {read_devices_page({200, body}), read_logs_page({200, body})}) {
            EXPECT_TRUE(listing.items.empty());
            EXPECT_FALSE(listing.fault.has_value());
        }
    }
    // In settings, the bare 2 stops the devices list after two records, so {"id":3} is dropped. In
    // the logs data, ["b"] stops the logs list after one entry.
    const ServiceAnswer answer{
        200, R"({"is_success":true,"data":{"settings":[{"id":1},{"id":"ä"},2,{"id":3}],
                                           "data":[{"logs":"a"},["b"],{"logs":"c"}]}})"};
    const Listing devices = read_devices_page(answer);
    ASSERT_EQ(devices.items.size(), 2U);
    // The non-ASCII text survives the read unchanged inside the record.
    EXPECT_EQ(devices.items[1]["id"], "ä");
    EXPECT_EQ(devices.fault,
              unreadable("Server returned a device record that is not a JSON object: 2"));
    const Listing logs = read_logs_page(answer);
    ASSERT_EQ(logs.items.size(), 1U);
    EXPECT_EQ(logs.items[0]["logs"], "a");
    EXPECT_EQ(logs.fault,
              unreadable("Server returned a log entry that is not a JSON object: [\"b\"]"));
    try {
        require_device_record(Json("Gate ü"));
        ADD_FAILURE() << "a text is no device record";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "Server returned a device record that is not a JSON object: \"Gate \\u00fc\"");
    }
}

// Sign-in needs a token that is non-empty text. A message that is not text is dumped (7 gives
// "7"), and the name falls back to "User" when it is missing, null or not text.
TEST(ServiceDocuments, SignInGivesTheTokenAndANameThatIsText)
{
    const struct
    {
        const char* body;
        const char* message;
        const char* name;
    } cases[] = {
        {R"({"is_success":true,"message":"Welcome","data":{"token":"t-1","name":"Zoë"}})",
         "Welcome", "Zoë"},
        {R"({"is_success":"yes","data":{"token":"t-1"}})", "", "User"},
        {R"({"is_success":1,"message":7,"data":{"token":"t-1","name":null}})", "7", "User"},
        {R"({"is_success":true,"data":{"token":"t-1","name":{"first":"A"}}})", "", "User"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto reading = read_sign_in({200, c.body});
        // ASSERT rather than EXPECT, so std::get below never runs on a fault and throws.
        ASSERT_TRUE(std::holds_alternative<SignIn>(reading));
        const SignIn& signed_in = std::get<SignIn>(reading);
        EXPECT_EQ(signed_in.token, "t-1");
        EXPECT_EQ(signed_in.message, c.message);
        EXPECT_EQ(signed_in.name, c.name);
    }
    // Any status: the service's refusal comes with 401 or 403 as well.
    EXPECT_TRUE(std::holds_alternative<SignIn>(
        read_sign_in({403, R"({"is_success":true,"data":{"token":"t"}})"})));
    // An empty token, a numeric token and a missing token each give the same missing-token fault.
    for (const char* body : {R"({"is_success":true,"data":{"token":""}})",
                             R"({"is_success":true,"data":{"token":42}})",
                             R"({"is_success":true,"data":{"name":"Ann"}})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(sign_in_fault({200, body}),
                  unreadable("Server reported success but sent no sign-in token (Status: 200)"));
    }
}

// device_records throws Error for any status outside 2xx, naming the status. It does not look at
// is_success, and it keeps records that are not objects, so [{"id":1},2,null] gives 3 records.
TEST(ServiceDocuments, TheSyncTakesEveryRecordOfAnAcceptedAnswerAndRefusesTheRest)
{
    // The sync takes any 2xx, does not consult is_success, and passes on records that are not
    // objects: each terminal's sync reports its own record.
    EXPECT_EQ(device_records({200, R"({"data":{"settings":[{"id":1},2,null]}})"}).size(), 3U);
    EXPECT_EQ(
        device_records({201, R"({"is_success":false,"data":{"settings":[{"id":1}]}})"}).size(), 1U);
    // A missing or null data, or a missing or null settings, means an account with no terminals:
    // an empty list, not a failure.
    for (const char* body :
         {"{}", R"({"data":null})", R"({"data":{}})", R"({"data":{"settings":null}})"}) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(device_records({200, body}).empty());
    }
    const struct
    {
        ServiceAnswer answer;
        const char* text;
    } broken[] = {
        // An expired sign-in is not an account without terminals.
        {{401, R"({"message":"Unauthenticated."})"}, "the service answered status 401"},
        {{500, R"({"is_success":false,"data":{"settings":[{"id":1}]}})"},
         "the service answered status 500"},
        {{302, ""}, "the service answered status 302"},
        {{200, ""}, "the service sent an empty answer (status 200)"},
        {{200, "[]"}, "Server returned an answer that is not a JSON object (Status: 200)"},
        {{200, R"({"data":[]})"}, "Server returned a \"data\" that is not a JSON object"},
        {{200, R"({"data":{"settings":"Gate"}})"},
         "Server returned a \"settings\" that is not a JSON array"},
    };
    // Each broken answer must throw, and the exact text is compared because it is what the
    // operator sees.
    for (const auto& c : broken) {
        SCOPED_TRACE(c.answer.body);
        try {
            (void)device_records(c.answer);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        // find_device_record throws only for broken answers that are 2xx and have a body. A
        // non-2xx or empty answer makes it return no record instead, as the headless test below
        // shows, so those rows are skipped here.
        if (!c.answer.body.empty() && c.answer.accepted()) {
            EXPECT_THROW((void)find_device_record(c.answer, 7), Error);
        }
    }
}

// The look-up takes the first record whose id is a whole number equal to the one asked for. The
// text "7", true, 7.5 and "junk" are skipped, and 7.0 matches before 7, so the name found is "4".
TEST(ServiceDocuments, TheHeadlessRunFindsTheFirstRecordWithTheNumericId)
{
    const std::string body = R"({"data":{"settings":[
        {"id":"7","device_name":"1"},{"id":true,"device_name":"2"},{"id":7.5,"device_name":"3"},
        "junk",{"id":7.0,"device_name":"4"},{"id":7,"device_name":"5"}]}})";
    const auto found = find_device_record({200, body}, 7);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "4");
    EXPECT_EQ(found->id, 7);
    // The true id is not read as 1, so asking for 1 finds nothing.
    EXPECT_FALSE(find_device_record({200, body}, 1).has_value()); // true is not the id 1
    // Only a 2xx with a body is looked at; is_success is not.
    EXPECT_FALSE(find_device_record({401, body}, 7).has_value());
    EXPECT_EQ(find_device_record({203, body}, 7)->name, "4");
    EXPECT_FALSE(find_device_record({200, ""}, 7).has_value());
    // is_success false does not stop the look-up, because only the status and the body decide.
    EXPECT_TRUE(
        find_device_record({200, R"({"is_success":false,"data":{"settings":[{"id":7}]}})"}, 7)
            .has_value());
}

// An id that names two terminals would give them one state file, lock and scheduled task: the
// look-up refuses it and names both, while the same terminal listed twice is still the one.
TEST(ServiceDocuments, AnIdListedForTwoTerminalsIsRefusedNamingBoth)
{
    // Each record has id 7 and the name Gate. A null address leaves ip_address out entirely, which
    // is how the "no address" case is built.
    const auto record = [](Json address, Json port) {
        Json r{{"id", 7}, {"device_name", "Gate"}};
        if (!address.is_null()) {
            r["ip_address"] = std::move(address);
        }
        r["port"] = std::move(port);
        return r;
    };
    const struct
    {
        const char* name;
        Json settings;
        std::string fault; // empty: the first record is found
    } cases[] = {
        {"two addresses",
         {record("10.0.0.5", 4370),
          {{"id", 8}, {"ip_address", "10.0.0.9"}},
          record("10.0.0.6", 4370)},
         "the account lists device id 7 twice (10.0.0.5, 10.0.0.6)"},
        {"one address, two ports",
         {record("10.0.0.5", 4370), record("10.0.0.5", "4371")},
         "the account lists device id 7 twice (10.0.0.5:4370, 10.0.0.5:4371)"},
        {"three terminals",
         {record("10.0.0.5", 4370), record("10.0.0.6", 4370), record("10.0.0.5", 4370),
          record("10.0.0.7", 0)},
         "the account lists device id 7 3 times (10.0.0.5, 10.0.0.6, 10.0.0.7)"},
        {"one without an address",
         {record("10.0.0.5", 4370), record(nullptr, 4370)},
         "the account lists device id 7 twice (10.0.0.5, no address)"},
        {"an address with a line break",
         {record("10.0.0.5", 4370), record("10.0.0.6\nforged", 4370)},
         "the account lists device id 7 twice (10.0.0.5, 10.0.0.6\\nforged)"},
        {"the same terminal twice, the port spelt two ways",
         {record("10.0.0.5", 4370), record("10.0.0.5", "4370"), record("10.0.0.5", 0)},
         ""},
        {"once", {record("10.0.0.5", 4370), {{"id", "7"}, {"ip_address", "10.0.0.6"}}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer body is made by dumping the Json, so each settings shape reaches the reader
        // exactly as written.
        const ServiceAnswer answer{200, Json{{"data", {{"settings", c.settings}}}}.dump()};
        // find_device_records returns every match, and listed_more_than_once turns them into the
        // refusal text, or an empty string when all matches are one terminal. Ports 4370, "4370"
        // and 0 are the same terminal, since 0 falls back to 4370. Ports are shown only when the
        // addresses alone match, a repeat of one terminal is counted once (3 times, not 4), and a
        // line break is escaped as \n.
        const auto found = find_device_records(answer, 7);
        EXPECT_EQ(listed_more_than_once(found), c.fault);
        if (c.fault.empty()) {
            ASSERT_TRUE(find_device_record(answer, 7).has_value());
            EXPECT_EQ(find_device_record(answer, 7)->address, "10.0.0.5");
        } else {
            try {
                (void)find_device_record(answer, 7);
                ADD_FAILURE() << "no refusal";
            } catch (const Error& e) {
                EXPECT_EQ(e.what(), c.fault);
            }
        }
    }
}

// Only a 2xx whose body is an envelope that says no is a refused upload; any other body of a
// 2xx, however odd, is an upload the service took.
TEST(ServiceDocuments, AnUploadAnswerIsARefusalOnlyWhenItsEnvelopeSaysNo)
{
    // A refusal needs a 2xx whose body parses as a JSON object with an is_success member that is
    // false by truth. A missing is_success means accepted here, unlike on the devices page, where
    // a missing member counts as refusal.
    const struct
    {
        long status;
        const char* body;
        std::optional<std::string> refusal;
    } cases[] = {
        {200, R"({"is_success":false,"message":"rejected"})",
         "the service refused the punches: rejected"},
        {201, R"( {"message":"duplicate\nbatch","is_success":0})",
         "the service refused the punches: duplicate\\nbatch"},
        {200, R"({"is_success":null,"message":{"code":9}})",
         R"(the service refused the punches: {"code":9})"},
        {200, R"({"is_success":""})", "the service refused the punches: no message given"},
        {200, R"({"is_success":true,"message":"stored"})", std::nullopt},
        {200, R"({"is_success":"false"})", std::nullopt}, // non-empty text counts as true
        {200, R"({"message":"stored"})", std::nullopt},
        {200, R"({"data":{"is_success":false}})", std::nullopt},
        {200, R"([{"is_success":false}])", std::nullopt},
        {200, R"({"is_success":false,)", std::nullopt},
        {200, "rejected", std::nullopt},
        {204, "", std::nullopt},
        {500, R"({"is_success":false,"message":"rejected"})", std::nullopt},
    };
    // The message is quoted as text with its line breaks escaped, or dumped when it is not text,
    // or given as "no message given" when it is absent. Leading whitespace before the object does
    // not matter.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(upload_refusal({c.status, c.body}), c.refusal);
    }
}

// One rule for ids wherever a record is used: the headless run's look-up, Auto Sync's task
// name and the state file all take DeviceRecord::id.
TEST(DeviceRecord, AnIdIsAJsonIntegerOrANumberWithoutAFraction)
{
    // Integers up to the largest long long are accepted, and so are numbers with no fraction, such
    // as 7.0, 7e0 and -0.0, which gives 0. Text, booleans, arrays and fractions are refused as not
    // whole, while 1e300 and 2^64-1 are refused as too large.
    const struct
    {
        const char* id; // the member's JSON text; nullptr leaves it out
        std::optional<long long> number;
        const char* fault;
    } cases[] = {
        {"7", 7, ""},
        {"7.0", 7, ""},
        {"7e0", 7, ""},
        {"-0.0", 0, ""},
        {"-3", -3, ""},
        {"9223372036854775807", 9223372036854775807LL, ""},
        {"7.5", std::nullopt, "the device id 7.5 is not a whole number"},
        {R"("7")", std::nullopt, R"(the device id "7" is not a whole number)"},
        {"true", std::nullopt, "the device id true is not a whole number"},
        {"[7]", std::nullopt, "the device id [7] is not a whole number"},
        {"null", std::nullopt, "the device record has no id"},
        {nullptr, std::nullopt, "the device record has no id"},
        {"1e300", std::nullopt, "the device id 1e+300 is too large"},
        {"18446744073709551615", std::nullopt, "the device id 18446744073709551615 is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id ? c.id : "missing");
        Json record = Json::object();
        if (c.id) {
            // The id is parsed from its JSON text, so 7.0 stays a float and "7" stays text.
            record["id"] = Json::parse(c.id);
        }
        const DeviceRecord read = read_device_record(record);
        EXPECT_EQ(read.id, c.number);
        EXPECT_EQ(read.id_fault, c.fault);
        if (c.number) {
            EXPECT_EQ(device_id_number(record["id"]), *c.number);
        } else {
            // member_or_null gives null for the missing id, so device_id_number must throw for the
            // missing case as well as the null case.
            EXPECT_THROW((void)device_id_number(member_or_null(record, "id")), Error);
        }
        const Json answer{{"data", {{"settings", Json::array({record})}}}};
        // For a bad id, the look-up asks for 7 and must find nothing, so neither the text "7" nor
        // 7.5 matches the number 7.
        EXPECT_EQ(find_device_record({200, answer.dump()}, c.number.value_or(7)).has_value(),
                  c.number.has_value());
    }
}

// Each field falls back on its own default: the name becomes "Unknown Device", and a missing or
// zero port becomes 4370. interval_text is the raw value dumped, so a missing interval gives
// "null", while the interval itself is clamped, with "-5" giving 1 and 1e300 giving the largest
// long long.
TEST(DeviceRecord, EachFieldIsReadOnceWithItsDefaultOrWhyItCannotBeUsed)
{
    const std::string no_address = "the terminal's address is missing: ";
    const struct
    {
        const char* record;
        DeviceRecord expected;
    } cases[] = {
        {R"({"id":3,"device_name":"Gate","device_type":"K40","ip_address":"10.0.0.5",
             "port":"4371","interval":"30"})",
         {.id = 3,
          .name = "Gate",
          .type = "K40",
          .address = "10.0.0.5",
          .port_text = "4371",
          .port = 4371,
          .interval = 30,
          .interval_text = R"("30")"}},
        {"{}",
         {.id_fault = "the device record has no id",
          .name = "Unknown Device",
          .address_fault = no_address + "the device record has no ip_address",
          .port = 4370,
          .interval_text = "null"}},
        {R"({"id":1,"device_name":null,"device_type":5,"ip_address":5,"port":"abc","interval":0})",
         {.id = 1,
          .name = "Unknown Device",
          .type = "5",
          .address = "5",
          .address_fault = no_address + "ip_address is not text",
          .port_text = "abc",
          .port_fault = "invalid port abc: not a whole number",
          .interval_text = "0"}},
        {R"({"id":1,"ip_address":"","port":70000,"interval":1e300})",
         {.id = 1,
          .name = "Unknown Device",
          .address = "",
          .address_fault = no_address + "ip_address is empty",
          .port_text = "70000",
          .port_fault = "invalid port 70000: outside 1 to 65535",
          .interval = std::numeric_limits<long long>::max(),
          .interval_text = "1e+300"}},
        {R"({"id":1,"ip_address":"h","port":0,"interval":"-5"})",
         {.id = 1,
          .name = "Unknown Device",
          .address = "h",
          .port_text = "0",
          .port = 4370,
          .interval = 1,
          .interval_text = R"("-5")"}},
        {R"("10.0.0.5")",
         {.id_fault = "the device record has no id",
          .name = "Unknown Device",
          .address_fault = no_address + "the device record is not a JSON object",
          .port = 4370,
          .interval_text = "null"}},
    };
    // Each field is compared on its own, so a failure names the field that differs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        const DeviceRecord read = read_device_record(Json::parse(c.record));
        EXPECT_EQ(read.id, c.expected.id);
        EXPECT_EQ(read.id_fault, c.expected.id_fault);
        EXPECT_EQ(read.name, c.expected.name);
        EXPECT_EQ(read.type, c.expected.type);
        EXPECT_EQ(read.address, c.expected.address);
        EXPECT_EQ(read.address_fault, c.expected.address_fault);
        EXPECT_EQ(read.port_text, c.expected.port_text);
        EXPECT_EQ(read.port, c.expected.port);
        EXPECT_EQ(read.port_fault, c.expected.port_fault);
        EXPECT_EQ(read.interval, c.expected.interval);
        EXPECT_EQ(read.interval_text, c.expected.interval_text);
    }
}

// The typed listing stops at the first item that is not an object, just as the raw page reader
// does, and it reads 7.0 as the id 7.
TEST(DeviceRecord, TheDevicesPageListingReadsEachItem)
{
    const DeviceListing listing = read_device_listing(
        {200, R"({"is_success":true,"data":{"settings":[{"id":7.0,"device_name":"Gate"},3]}})"});
    ASSERT_EQ(listing.devices.size(), 1U);
    EXPECT_EQ(listing.devices[0].id, 7);
    EXPECT_EQ(listing.devices[0].name, "Gate");
    ASSERT_TRUE(listing.fault.has_value());
    EXPECT_EQ(listing.fault->text, "Server returned a device record that is not a JSON object: 3");
    // A failed answer gives the typed listing the same fault as the devices page.
    EXPECT_EQ(read_device_listing({500, "{}"}).fault, read_devices_page({500, "{}"}).fault);
}

// Found by fuzzing: a number beyond a double's range is not a syntax error to the JSON parser
// but out_of_range, and it escaped the answer's reader as a foreign exception.
TEST(ServiceDocuments, AnswerWithANumberBeyondADoubleIsMalformedNotACrash)
{
    // Each body holds a number outside a double's range, which the parser reports as out of range
    // rather than as a syntax error. Each entry point must still turn it into Error or an
    // unreadable fault.
    for (const char* body : {"[1e400]", R"({"data":{"settings":[{"id":-4E999}]}})",
                             "44444000000000000E0000000000000000000007015607419526039323"}) {
        SCOPED_TRACE(body);
        const ServiceAnswer answer{200, body};
        EXPECT_THROW((void)answer.json(), Error);
        EXPECT_EQ(read_devices_page(answer).fault->kind, Kind::unreadable);
        EXPECT_THROW((void)device_records(answer), Error);
    }
}

} // namespace
} // namespace velkora
