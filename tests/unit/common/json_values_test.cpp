/*
 * These tests cover the JSON value helpers the service readers build on: how a value's truth is
 * judged, how whole numbers are taken from numbers or text, how a text member falls back, and how
 * values are written as ASCII. read_json is checked separately for its nesting limit and for
 * reporting malformed text through JsonTextError's problem. A nesting limit matters because any
 * recursive walk of a deeply nested value could overflow the stack.
 */
#include "common/json_values.h"

#include <gtest/gtest.h>
#include <string>

namespace velkora {
namespace {

// Zero, the empty text, empty containers, null and false are false. Any other value is true,
// including the text "0" and [0].
TEST(CountsAsTrue, FollowsTheTruthOfEachKind)
{
    const std::pair<const char*, bool> cases[] = {
        {"null", false}, {"false", false}, {"0", false},   {"0.0", false},      {"\"\"", false},
        {"[]", false},   {"{}", false},    {"true", true}, {"1", true},         {"-5", true},
        {"0.5", true},   {"\"0\"", true},  {"[0]", true},  {"{\"a\":0}", true},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(counts_as_true(Json::parse(text)), expected) << text;
    }
}

// Fractions are cut toward zero (-2.9 gives -2), and true gives 1. Text must be a whole number
// with at most one sign and optional surrounding spaces. Values beyond long long give nothing.
TEST(ToWholeNumber, ConvertsNumbersAndWholeNumberText)
{
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"30", 30},       {"\"30\"", 30},  {"2.9", 2},
        {"-2.9", -2},     {"\"0\"", 0},    {"\"-5\"", -5},
        {"\" 45 \"", 45}, {"\"+7\"", 7},   {"true", 1},
        {"\"abc\"", {}},  {"\"2.9\"", {}}, {"\"\"", {}},
        {"\"+-1\"", {}},  {"null", {}},    {"[1]", {}},
        {"{}", {}},       {"1e300", {}},   {"\"99999999999999999999\"", {}},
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
    // A member that is not text is dumped rather than replaced, and only a missing or null member,
    // or a value that is not an object, takes the fallback.
    EXPECT_EQ(text_or(record, "number", "x"), "7");
    EXPECT_EQ(text_or(Json::array(), "name", "x"), "x");
}

TEST(ToAsciiJson, EscapesEveryNonAsciiCharacter)
{
    const Json value = {{"name", "Zoë 😀"}};
    EXPECT_EQ(to_ascii_json(value), R"({"name":"Zo\u00eb \ud83d\ude00"})");
}

// Alternates arrays and objects to the given depth, so nested(3) gives [{"k":[0]}]. It adds no
// spaces, so a dump has the same length.
std::string nested(int depth, const std::string& inside = "0")
{
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += i % 2 == 0 ? "[" : "{\"k\":";
    }
    text += inside;
    for (int i = depth - 1; i >= 0; --i) {
        text += i % 2 == 0 ? "]" : "}";
    }
    return text;
}

// If the read succeeds, the test records a failure and returns malformed so the caller's
// comparison can still run.
JsonProblem problem_of(const std::string& text)
{
    try {
        (void)read_json(text);
    } catch (const JsonTextError& e) {
        return e.problem();
    }
    ADD_FAILURE() << "read: " << text.substr(0, 80);
    return JsonProblem::malformed;
}

TEST(ReadJson, AcceptsNestingUpToTheLimitAndRefusesDeeper)
{
    const Json deepest = read_json(nested(max_json_depth));
    EXPECT_EQ(deepest.dump().size(), nested(max_json_depth).size());
    EXPECT_EQ(problem_of(nested(max_json_depth + 1)), JsonProblem::too_deep);
    // Deep enough to overflow the stack of anything that walks the value recursively.
    EXPECT_EQ(problem_of(R"({"data": {"settings": [{"ip_address": )" + nested(200'000) + "}]}}"),
              JsonProblem::too_deep);
    // Brackets beyond the limit are refused as too deep before the missing close is noticed.
    EXPECT_EQ(problem_of(std::string(200'000, '[')), JsonProblem::too_deep) << "never closed";
}

// Brackets inside strings, including those after an escaped quote, do not count toward the depth.
TEST(ReadJson, CountsOnlyBracketsOutsideText)
{
    const std::string brackets(500, '[');
    const Json value = read_json(R"({"a": ")" + brackets + R"(", "b": "\"{{{{\\", "c": [1]})");
    EXPECT_EQ(value["a"], brackets);
    EXPECT_EQ(value["b"], "\"{{{{\\");
    // An escaped quote does not end the text, so the brackets after it are still inside it.
    EXPECT_EQ(read_json(nested(max_json_depth, R"("\"[[[[[[[[")")).dump().size(),
              nested(max_json_depth, R"("\"[[[[[[[[")").size());
}

TEST(ReadJson, RefusesMalformedText)
{
    for (const char* text : {"", "{", "[1,]", "null trailing", "1e400", "\"open"}) {
        EXPECT_EQ(problem_of(text), JsonProblem::malformed) << text;
    }
}

} // namespace
} // namespace velkora
