// Members of a device's descriptor are outside input: each reader gives the value, nothing for
// an absent member, or the caller's message for a member of the wrong type or range.
#include "DescriptorMembersUnit.h"

#include "ExceptionUnit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace {

// Every reader is given this message. Answer checks that any thrown Exception carries exactly this
// text, so a reader must fail with the caller's message and not one of its own.
const std::string CError = "bad member";

using json = nlohmann::ordered_json;

// The reader's answer as text: the value, "none", or "error".
template <typename TRead>
std::string Answer(TRead aRead)
{
    // A reader returns an empty result for an absent member, which becomes "none". A string value
    // is returned as it is. Any other value is written as JSON, so an integer 5 gives "5", a float
    // 2 gives "2.0" and a flag gives "false".
    try {
        const auto value = aRead();
        if (!value)
            return "none";
        // A std::string is passed through directly, so it is not wrapped in JSON quotes by dump.
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>)
            return *value;
        else
            return json(*value).dump();
    } catch (const Exception& exception) {
        EXPECT_EQ(std::string(exception.what()), CError);
        return "error";
    }
}

TEST(DescriptorMembersTest, WholeNumbersWithinTheirRange)
{
    // Each row gives the JSON text, the inclusive range passed to the reader, and the expected
    // answer.
    const struct {
        const char* Json;
        int64_t Minimum, Maximum;
        std::string Answer;
    } cases[] = {
        {R"({"v":5})", 0, 10, "5"},
        {R"({"v":-1})", -1, 10, "-1"},
        {R"({"v":-2})", -1, 10, "error"},
        {R"({"v":11})", 0, 10, "error"},
        {R"({"v":9223372036854775807})", INT64_MIN, INT64_MAX, "9223372036854775807"},
        {R"({"v":9223372036854775808})", INT64_MIN, INT64_MAX, "error"},  // unsigned past int64
        {R"({"v":18446744073709551615})", 0, 10, "error"},
        {R"({"v":3})", 5, 10, "error"},  // unsigned below a positive minimum
        {R"({"v":1.5})", 0, 10, "error"},
        {R"({"v":"1"})", 0, 10, "error"},
        {R"({"v":true})", 0, 10, "error"},
        {R"({"w":1})", 0, 10, "none"},
        {R"([1])", 0, 10, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Json);
        const json object = json::parse(c.Json);
        // Both ends of the range are inclusive, so -1 is accepted when the minimum is -1. Unsigned
        // values above INT64_MAX are errors even with the widest range. A small unsigned value
        // below a positive minimum is also an error. Floats, strings and flags are never whole
        // numbers. A missing key, or a top level that is not an object, gives "none".
        EXPECT_EQ(Answer([&] { return DescriptorInteger(object, "v", CError, c.Minimum, c.Maximum); }), c.Answer);
    }
}

TEST(DescriptorMembersTest, FloatsStringsAndFlagsOfTheirOwnType)
{
    const struct {
        const char* Json;
        std::string Single, String, Boolean;
    } cases[] = {
        {R"({"v":0.5})", "0.5", "error", "error"},
        {R"({"v":2})", "2.0", "error", "error"},
        {R"({"v":1e39})", "error", "error", "error"},  // beyond a 32-bit float
        {R"({"v":"F32"})", "error", "F32", "error"},
        {R"({"v":false})", "error", "error", "false"},
        {R"({"v":null})", "error", "error", "error"},
        {R"({})", "none", "none", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Json);
        const json object = json::parse(c.Json);
        // An integer is accepted as a float, so 2 reads as 2.0. A value too large for a 32-bit
        // float, such as 1e39, is an error rather than infinity. A JSON null is a wrong type, not
        // an absent member; only a missing key gives "none" for all three readers.
        EXPECT_EQ(Answer([&] { return DescriptorSingle(object, "v", CError); }), c.Single);
        EXPECT_EQ(Answer([&] { return DescriptorString(object, "v", CError); }), c.String);
        EXPECT_EQ(Answer([&] { return DescriptorBoolean(object, "v", CError); }), c.Boolean);
    }
}

TEST(DescriptorMembersTest, ArraysAndTheirElements)
{
    const json object = json::parse(R"({"a":[1,-2,3.5],"n":5})");
    const json* array = DescriptorArray(object, "a", CError);
    ASSERT_NE(array, nullptr);
    // The element readers check a value directly with the same rules: -2 fits the range -2..0 but
    // not -1..0, and 3.5 is not a whole number even though it reads as a float.
    EXPECT_EQ(DescriptorIntegerValue((*array)[1], CError, -2, 0), -2);
    EXPECT_THROW(DescriptorIntegerValue((*array)[1], CError, -1, 0), Exception);
    EXPECT_THROW(DescriptorIntegerValue((*array)[2], CError), Exception);
    EXPECT_FLOAT_EQ(DescriptorSingleValue((*array)[2], CError), 3.5f);
    // A member that exists but is not an array throws, while an absent member gives nullptr.
    EXPECT_THROW(DescriptorArray(object, "n", CError), Exception);
    EXPECT_EQ(DescriptorArray(object, "absent", CError), nullptr);
}

} // namespace
