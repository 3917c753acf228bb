// The JSON layout of the descriptor export.
#include "JsonUtilityUnit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

struct TLayoutCase {
    const char* Input;
    const char* Expected;
};

const TLayoutCase CLayoutCases[] = {
    {"[1,[2]]", "[\n\t1,\n\n\t[\n\t\t2\n\t]\n]\n"},
    {R"({"a":1})", "{\n\t\"a\": 1\n}\n"},
    // A quote escaped inside a string does not end it: the comma, colon and brackets after it stay text.
    {R"({"k":"x\",y:[z]"})", "{\n\t\"k\": \"x\\\",y:[z]\"\n}\n"},
    {R"(["a\\",1])", "[\n\t\"a\\\\\",\n\n\t1\n]\n"},
    {"", ""},
    {"]]", "\n]\n]\n"},  // malformed input gives a layout, not an error
};

TEST(FormatJSONTest, LaysOutBracketsCommasAndColonsOutsideStrings)
{
    for (const auto& c : CLayoutCases)
        EXPECT_EQ(FormatJSON(c.Input), c.Expected) << c.Input;
}

TEST(FormatJSONTest, TheLayoutOfValidJSONIsTheSameJSON)
{
    const nlohmann::ordered_json value = {
        {"name", "Скорость \"RS-485\", бод"}, {"list", {1, 2, {{"x", "a\\b"}}}}, {"empty", nlohmann::json::array()}};
    const std::string compact = value.dump(-1, ' ', false);
    EXPECT_EQ(nlohmann::ordered_json::parse(FormatJSON(compact)), value);
}

}  // namespace
