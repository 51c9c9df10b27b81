#include "common/json_values.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

TEST(CountsAsTrue, FollowsTheTruthOfEachKind)
{
    const std::pair<const char*, bool> cases[] = {
        {"null", false}, {"false", false}, {"0", false},  {"0.0", false}, {"\"\"", false},
        {"[]", false},   {"{}", false},    {"true", true}, {"1", true},    {"-5", true},
        {"0.5", true},   {"\"0\"", true},  {"[0]", true},  {"{\"a\":0}", true},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(counts_as_true(Json::parse(text)), expected) << text;
    }
}

TEST(ToWholeNumber, ConvertsNumbersAndWholeNumberText)
{
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"30", 30},          {"\"30\"", 30},      {"2.9", 2},           {"-2.9", -2},
        {"\"0\"", 0},        {"\"-5\"", -5},      {"\" 45 \"", 45},     {"\"+7\"", 7},
        {"true", 1},         {"\"abc\"", {}},     {"\"2.9\"", {}},      {"\"\"", {}},
        {"\"+-1\"", {}},     {"null", {}},        {"[1]", {}},          {"{}", {}},
        {"1e300", {}},       {"\"99999999999999999999\"", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(to_whole_number(Json::parse(text)), expected) << text;
    }
}

TEST(TextOr, FallsBackOnlyForMissingOrNull)
{
    const Json record = Json::parse(R"({"name":"Gate","none":null,"number":7})");
    EXPECT_EQ(text_or(record, "name", "x"), "Gate");
    EXPECT_EQ(text_or(record, "none", "x"), "x");
    EXPECT_EQ(text_or(record, "missing", "x"), "x");
    EXPECT_EQ(text_or(record, "number", "x"), "7");
    EXPECT_EQ(text_or(Json::array(), "name", "x"), "x");
}

TEST(ToAsciiJson, EscapesEveryNonAsciiCharacter)
{
    const Json value = {{"name", "Zoë 😀"}};
    EXPECT_EQ(to_ascii_json(value), R"({"name":"Zo\u00eb \ud83d\ude00"})");
}

} // namespace
} // namespace velkora
