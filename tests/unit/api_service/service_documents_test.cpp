// The readers of the service's documents against the shapes a service in trouble sends.
#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/error.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

TEST(ServiceDocuments, EnvelopeReadsSuccessByTruthAndOnlyTextMessages)
{
    const struct
    {
        const char* body;
        bool success;
        std::optional<std::string> message;
    } cases[] = {
        {R"({"is_success":true,"message":"ok","data":{}})", true, "ok"},
        {R"({"is_success":1})", true, std::nullopt},
        {R"({"is_success":"false"})", true, std::nullopt}, // non-empty text counts as true
        {R"({"is_success":0,"message":null})", false, std::nullopt},
        {R"({"is_success":"","message":42})", false, std::nullopt},
        {R"({"message":"Unauthenticated."})", false, "Unauthenticated."},
        {R"([true])", false, std::nullopt},
        {R"("success")", false, std::nullopt},
        {R"(null)", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Envelope envelope = read_envelope(Json::parse(c.body));
        EXPECT_EQ(envelope.is_success, c.success);
        EXPECT_EQ(envelope.message, c.message);
    }
    EXPECT_EQ(read_envelope(Json::parse(R"({"data":[1,2]})")).data, Json::parse("[1,2]"));
    EXPECT_TRUE(read_envelope(Json::parse(R"({"is_success":true})")).data.is_null());
}

TEST(ServiceDocuments, ListsAreTheArrayOrNothing)
{
    const char* empty_shapes[] = {
        "null",
        "[]",
        "{}",
        R"({"data":null})",
        R"({"data":[]})",
        R"({"data":{"settings":{}}})",
        R"({"data":{"settings":"x","data":7}})",
        R"({"data":"settings"})",
    };
    for (const char* body : empty_shapes) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(device_records(Json::parse(body)).empty());
        EXPECT_TRUE(log_entries(Json::parse(body)).empty());
    }
    const Json body =
        Json::parse(R"({"data":{"settings":[{"id":1},2,null],"data":[{"logs":"a"}]}})");
    ASSERT_EQ(device_records(body).size(), 3U);
    EXPECT_EQ(device_records(body)[1], Json(2));
    ASSERT_EQ(log_entries(body).size(), 1U);
    EXPECT_EQ(log_entries(body)[0]["logs"], "a");
}

TEST(ServiceDocuments, FindsTheFirstRecordWithTheNumericId)
{
    const Json body = Json::parse(R"({"data":{"settings":[
        {"id":"7","n":1},{"id":true,"n":2},{"id":7.5,"n":3},"junk",{"id":7.0,"n":4},{"id":7,"n":5}]}})");
    const auto found = find_device_record(body, 7);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ((*found)["n"], 4);
    EXPECT_FALSE(find_device_record(body, 1).has_value()); // true is not the id 1
    EXPECT_FALSE(find_device_record(Json::parse("[7]"), 7).has_value());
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
    }
}

} // namespace
} // namespace velkora
