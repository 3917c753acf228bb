// The JSON layout of the descriptor export.
#include "JsonUtilityUnit.h"

#include "ExceptionUnit.h"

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

// Every line carries one tab per open bracket, so nesting alone would grow the layout with
// the square of the text's length (a 999-byte descriptor in area D decoded to a text that
// ran out of memory). Deeper nesting than a descriptor's is refused with a message instead.
TEST(FormatJSONTest, NestingDeeperThanTheBoundIsRefused)
{
    const auto nested = [](int aDepth) { return std::string(aDepth, '[') + std::string(aDepth, ']'); };
    const std::string deepest = FormatJSON(nested(CFormatJSONMaxDepth));
    EXPECT_NE(deepest.find("\n" + std::string(CFormatJSONMaxDepth - 1, '\t') + "[\n"), std::string::npos);
    const std::string message = "Слишком глубокая вложенность JSON (больше 32 уровней)";
    for (const std::string& text : {nested(CFormatJSONMaxDepth + 1), "{\"a\":" + nested(CFormatJSONMaxDepth) + "}",
                                    std::string(2000, '[')}) {
        try {
            FormatJSON(text);
            ADD_FAILURE() << text.size() << " bytes laid out";
        } catch (const Exception& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    // Closing brackets between openings keep the depth low, however long the text.
    const std::string wide = "[" + std::string(200000, ',') + "]";
    EXPECT_LE(FormatJSON(wide).size(), 4 * wide.size());
}

}  // namespace
