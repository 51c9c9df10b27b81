// The readers of the service's answers against the shapes a service in trouble sends.
#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/error.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

using Kind = AnswerFault::Kind;

AnswerFault refused(std::string text)
{
    return {Kind::refused, std::move(text)};
}

AnswerFault unreadable(std::string text)
{
    return {Kind::unreadable, std::move(text)};
}

std::optional<AnswerFault> sign_in_fault(const ServiceAnswer& answer)
{
    const auto reading = read_sign_in(answer);
    if (const auto* fault = std::get_if<AnswerFault>(&reading)) {
        return *fault;
    }
    return std::nullopt;
}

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_devices_page(c.answer).fault, c.devices);
        EXPECT_EQ(read_logs_page(c.answer).fault, c.logs);
        EXPECT_EQ(sign_in_fault(c.answer), c.sign_in);
    }
}

TEST(ServiceDocuments, PageListsAreTheArrayUpToTheFirstItemThatIsNotAnObject)
{
    for (const char* body : {R"({"is_success":true})", R"({"is_success":true,"data":null})",
                             R"({"is_success":true,"data":{}})",
                             R"({"is_success":true,"data":{"settings":null,"data":null}})",
                             R"({"is_success":true,"data":{"settings":[],"data":[]}})"}) {
        SCOPED_TRACE(body);
        for (const Listing& listing :
             {read_devices_page({200, body}), read_logs_page({200, body})}) {
            EXPECT_TRUE(listing.items.empty());
            EXPECT_FALSE(listing.fault.has_value());
        }
    }
    const ServiceAnswer answer{
        200, R"({"is_success":true,"data":{"settings":[{"id":1},{"id":"ä"},2,{"id":3}],
                                           "data":[{"logs":"a"},["b"],{"logs":"c"}]}})"};
    const Listing devices = read_devices_page(answer);
    ASSERT_EQ(devices.items.size(), 2U);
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
        ASSERT_TRUE(std::holds_alternative<SignIn>(reading));
        const SignIn& signed_in = std::get<SignIn>(reading);
        EXPECT_EQ(signed_in.token, "t-1");
        EXPECT_EQ(signed_in.message, c.message);
        EXPECT_EQ(signed_in.name, c.name);
    }
    // Any status: the service's refusal comes with 401 or 403 as well.
    EXPECT_TRUE(std::holds_alternative<SignIn>(
        read_sign_in({403, R"({"is_success":true,"data":{"token":"t"}})"})));
    for (const char* body : {R"({"is_success":true,"data":{"token":""}})",
                             R"({"is_success":true,"data":{"token":42}})",
                             R"({"is_success":true,"data":{"name":"Ann"}})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(sign_in_fault({200, body}),
                  unreadable("Server reported success but sent no sign-in token (Status: 200)"));
    }
}

TEST(ServiceDocuments, TheSyncTakesEveryRecordOfAnAcceptedAnswerAndRefusesTheRest)
{
    // The sync takes any 2xx, does not consult is_success, and passes on records that are not
    // objects: each terminal's sync reports its own record.
    EXPECT_EQ(device_records({200, R"({"data":{"settings":[{"id":1},2,null]}})"}).size(), 3U);
    EXPECT_EQ(
        device_records({201, R"({"is_success":false,"data":{"settings":[{"id":1}]}})"}).size(), 1U);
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
    for (const auto& c : broken) {
        SCOPED_TRACE(c.answer.body);
        try {
            (void)device_records(c.answer);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        if (!c.answer.body.empty() && c.answer.accepted()) {
            EXPECT_THROW((void)find_device_record(c.answer, 7), Error);
        }
    }
}

TEST(ServiceDocuments, TheHeadlessRunFindsTheFirstRecordWithTheNumericId)
{
    const std::string body = R"({"data":{"settings":[
        {"id":"7","n":1},{"id":true,"n":2},{"id":7.5,"n":3},"junk",{"id":7.0,"n":4},{"id":7,"n":5}]}})";
    const auto found = find_device_record({200, body}, 7);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ((*found)["n"], 4);
    EXPECT_FALSE(find_device_record({200, body}, 1).has_value()); // true is not the id 1
    // Only a 2xx with a body is looked at; is_success is not.
    EXPECT_FALSE(find_device_record({401, body}, 7).has_value());
    EXPECT_EQ((*find_device_record({203, body}, 7))["n"], 4);
    EXPECT_FALSE(find_device_record({200, ""}, 7).has_value());
    EXPECT_TRUE(
        find_device_record({200, R"({"is_success":false,"data":{"settings":[{"id":7}]}})"}, 7)
            .has_value());
}

// Found by fuzzing: a number beyond a double's range is not a syntax error to the JSON parser
// but out_of_range, and it escaped the answer's reader as a foreign exception.
TEST(ServiceDocuments, AnswerWithANumberBeyondADoubleIsMalformedNotACrash)
{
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
