/*
 * Tests the service side of the control protocol: the exact bytes of success and error replies,
 * the JSON string quoting behind them, and ParseControlRequest, which turns a received message and
 * its real size into either a request or an error text. A refusal also says whether the message
 * was malformed, which separates broken messages from well-formed requests refused for their
 * content. Path members are judged by the same rules as PortPathTextRefusal, whose text the error
 * rows expect.
 */
#include "ControlRequestUnit.h"
#include "PortRulesUnit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

TEST(ControlReplyTest, RepliesAreByteExact)
{
    EXPECT_EQ(FormatControlSocketSuccess(), R"({"result":"success"})");
    EXPECT_EQ(FormatControlSocketError(RSUnknownCommandJSON),
              R"({"result":"error","message":"\u041D\u0435\u0438\u0437\u0432\u0435\u0441\u0442\u043D\u0430\u044F )"
              R"(\u043A\u043E\u043C\u0430\u043D\u0434\u0430"})");
    // Quotes and slashes in the message are escaped, so a quoted path comes out as
    // \"\/etc\/passwd\".
    EXPECT_EQ(FormatControlSocketError("\"/etc/passwd\": invalid path (/<dir>/.../<name>)"),
              R"x({"result":"error","message":"\"\/etc\/passwd\": invalid path (\/<dir>\/...\/<name>)"})x");
    EXPECT_EQ(FormatControlSocketSuccess("done"), R"({"result":"success","message":"done"})");
}

TEST(ControlReplyTest, StringEscapes)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a\nb", R"("a\u000Ab")"},
        {std::string("\0\x1f", 2), R"("\u0000\u001F")"},
        {"\t\r", R"("\u0009\u000D")"},
        {"\x7f", "\"\x7f\""},
        {"\xC2\x80", R"("\u0080")"},
        {"\\\"/", R"("\\\"\/")"},
        {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
        {"\xFF" "a", R"("\uFFFDa")"},
        {"\xE0\x80\xAF", R"("\uFFFD\uFFFD\uFFFD")"},
    };
    for (const auto& [text, quoted] : rows) {
        SCOPED_TRACE(quoted);
        EXPECT_EQ(QuoteControlJSONString(text), quoted);
    }
}

TEST(ControlReplyTest, EveryReplyParsesBackToItsMessage)
{
    // Each reply must be pure ASCII and still decode with nlohmann::json back to the original
    // message, non-ASCII text included.
    for (const std::string message : {"Permission denied", "\"x\": \u00e9\n/\\", "\xF0\x9F\x98\x80 ok"}) {
        const std::string reply = FormatControlSocketError(message);
        for (char c : reply)
            EXPECT_LT(static_cast<unsigned char>(c), 128u);
        const auto parsed = nlohmann::json::parse(reply);
        EXPECT_EQ(parsed.at("result"), "error");
        EXPECT_EQ(parsed.at("message"), message);
    }
}

TParsedControlRequest Parse(const std::string& aBytes)
{
    // The size passed is the string's own, unlike the cut-message test below, which claims a
    // larger one.
    return ParseControlRequest(aBytes, aBytes.size());
}

// The fragments are inserted as raw JSON, so callers add the quotes for strings and can put
// numbers, booleans or odd escapes where the protocol expects other types.
std::string Add(const std::string& aVCP, const std::string& aRD6Interface, const std::string& aInterface,
                const std::string& aTech, const std::string& aIP)
{
    return R"({"command":"add","vcp":)" + aVCP + R"(,"rd6interface":)" + aRD6Interface + R"(,"interface":)" +
           aInterface + R"(,"technumber":)" + aTech + R"(,"ipaddress":)" + aIP + "}";
}

std::string AddUSB(const std::string& aVCP)
{
    // Interface 2, the code the client builds for USB, with a valid tech number and address, so
    // only the path under test can be refused.
    return Add(aVCP, "0", "2", R"("12345678")", R"("192.168.1.240")");
}

TEST(ControlRequestTest, AcceptedRequests)
{
    auto parsed = Parse(R"({"command":"reload"})");
    ASSERT_TRUE(parsed.Request);
    EXPECT_EQ(parsed.Request->Command, TControlCommand::Reload);

    // The escaped slashes decode to plain ones.
    parsed = Parse(AddUSB(R"("\/dev\/rd6\/ttyS3")"));
    ASSERT_TRUE(parsed.Request) << parsed.Error;
    EXPECT_EQ(parsed.Request->Command, TControlCommand::Add);
    EXPECT_EQ(parsed.Request->VCP, "/dev/rd6/ttyS3");
    EXPECT_EQ(parsed.Request->RD6Interface, 0);
    EXPECT_EQ(parsed.Request->Interface, 2);
    EXPECT_EQ(parsed.Request->TechNumber, "12345678");
    EXPECT_EQ(parsed.Request->IPAddress, "192.168.1.240");

    // The member the kind does not use is kept as sent.
    parsed = Parse(Add(R"("/dev/rd6/ttyS4")", "1", "3", R"("0000")", R"("10.0.0.7")"));
    ASSERT_TRUE(parsed.Request) << parsed.Error;
    EXPECT_EQ(parsed.Request->RD6Interface, 1);
    EXPECT_EQ(parsed.Request->Interface, 3);
    EXPECT_EQ(parsed.Request->TechNumber, "0000");

    // Members the command does not use, however nested, are ignored.
    parsed = Parse(R"({"command":"delete","vcp":"/dev/rd6/ttyS1","extra":[1,{"x":null}]})");
    ASSERT_TRUE(parsed.Request) << parsed.Error;
    EXPECT_EQ(parsed.Request->Command, TControlCommand::Delete);
    EXPECT_EQ(parsed.Request->VCP, "/dev/rd6/ttyS1");

    // Escapes decode; whitespace between tokens is allowed.
    parsed = Parse("{ \"command\" : \"\\u0072eload\" }");
    ASSERT_TRUE(parsed.Request);

    // Exactly the largest size is served.
    std::string padded = R"({"command":"reload"})";
    // Spaces go before the closing brace until the text is exactly CControlRequestMaxSize bytes,
    // the largest size accepted.
    padded.insert(padded.size() - 1, CControlRequestMaxSize - padded.size(), ' ');
    ASSERT_EQ(padded.size(), CControlRequestMaxSize);
    EXPECT_TRUE(Parse(padded).Request);
}

struct THostileRow {
    const char* Name;
    std::string Bytes;
    std::string Error;
    bool Malformed;
};

TEST(ControlRequestTest, HostileRequestsGetTheirErrorText)
{
    // Size, JSON, UTF-8 and duplicate-member failures are Malformed; a well-formed request with an
    // unknown command or a bad member is not, and its error quotes the offending value as sent,
    // control characters and NUL included.
    const std::string notARequest = "Request is not a JSON object with a string \"command\"";
    const std::string notUTF8 = "Request is not valid UTF-8";
    std::string padded = R"({"command":"reload"})";
    // This padded copy is 1100 bytes, so it is refused for its size although its JSON is valid.
    padded.insert(padded.size() - 1, 1100 - padded.size(), ' ');
    // Raw bytes that break UTF-8, such as 0xFF, an overlong form or an encoded surrogate, fail the
    // UTF-8 check, while an escaped lone surrogate passes it and fails as JSON. Command names are
    // case sensitive, numbers must be JSON integers so 2.0 is refused like 2.5, an integer too
    // large for any interface still gets the interface refusal, and the rows named "unused" show
    // that members the chosen interface ignores are still checked.
    const std::vector<THostileRow> rows = {
        {"1025 bytes", std::string(1025, ' '), "Request longer than 1024 bytes", true},
        {"truncated", R"({"command":"rel)", notARequest, true},
        {"empty", "", notARequest, true},
        {"0xFF", "{\"command\":\"reload\xFF\"}", notUTF8, true},
        {"overlong", "{\"command\":\"\xC0\xAF\"}", notUTF8, true},
        {"encoded surrogate", "{\"command\":\"\xED\xA0\x80\"}", notUTF8, true},
        {"escaped lone surrogate", R"({"command":"\uD800"})", notARequest, true},
        {"array", "[]", notARequest, true},
        {"string", R"("add")", notARequest, true},
        {"no command", "{}", notARequest, true},
        {"number command", R"({"command":5})", notARequest, true},
        {"twice", R"({"command":"reload","command":"add"})", "Request has a member more than once", true},
        {"two objects", R"({"command":"reload"}{})", notARequest, true},
        {"upper case", R"({"command":"ADD"})", RSUnknownCommandJSON, false},
        {"list", R"({"command":"list"})", RSUnknownCommandJSON, false},
        {"no vcp", R"({"command":"delete"})", R"("vcp": missing or not a string)", false},
        {"vcp null", R"({"command":"delete","vcp":null})", R"("vcp": missing or not a string)", false},
        {"no technumber", R"({"command":"add","vcp":"/dev/rd6/a","rd6interface":0,"interface":2,"ipaddress":""})",
         R"("technumber": missing or not a string)", false},
        {"technumber number", Add(R"("/dev/rd6/a")", "0", "2", "12345678", R"("")"),
         R"("technumber": missing or not a string)", false},
        {"interface as text", Add(R"("/dev/rd6/a")", "0", R"("2")", R"("12345678")", R"("")"),
         R"("interface": missing or not an integer)", false},
        {"interface fraction", Add(R"("/dev/rd6/a")", "0", "2.5", R"("12345678")", R"("")"),
         R"("interface": missing or not an integer)", false},
        {"interface float", Add(R"("/dev/rd6/a")", "0", "2.0", R"("12345678")", R"("")"),
         R"("interface": missing or not an integer)", false},
        {"rd6interface bool", Add(R"("/dev/rd6/a")", "true", "2", R"("12345678")", R"("")"),
         R"("rd6interface": missing or not an integer)", false},
        {"interface 99", Add(R"("/dev/rd6/a")", "0", "99", R"("12345678")", R"("")"),
         R"("99": invalid exchange interface (usb or ethernet))", false},
        {"interface huge", Add(R"("/dev/rd6/a")", "0", "18446744073709551615", R"("12345678")", R"("")"),
         R"("18446744073709551615": invalid exchange interface (usb or ethernet))", false},
        {"rd6interface 7", Add(R"("/dev/rd6/a")", "7", "2", R"("12345678")", R"("")"),
         R"("7": invalid remote interface (232 or 485))", false},
        {"rd6interface -1", Add(R"("/dev/rd6/a")", "-1", "2", R"("12345678")", R"("")"),
         R"("-1": invalid remote interface (232 or 485))", false},
        {"technumber injection", Add(R"("/dev/rd6/a")", "0", "2", R"("1\n[/x]")", R"("")"),
         "\"1\n[/x]\": invalid technumber (8 digits)", false},
        {"technumber 7 digits", Add(R"("/dev/rd6/a")", "0", "2", R"("1234567")", R"("")"),
         R"("1234567": invalid technumber (8 digits))", false},
        {"technumber full-width", Add(R"("/dev/rd6/a")", "0", "2", "\"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18\"", R"("")"),
         "\"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18\": invalid technumber (8 digits)", false},
        {"ip not canonical", Add(R"("/dev/rd6/a")", "0", "3", R"("")", R"("192.168.000.1")"),
         R"("192.168.000.1": invalid IPv4 address (xxx.xxx.xxx.xxx))", false},
        {"unused ip with line end", Add(R"("/dev/rd6/a")", "0", "2", R"("12345678")", R"("1.2.3.4\r")"),
         "\"1.2.3.4\r\": invalid IPv4 address (xxx.xxx.xxx.xxx)", false},
        {"unused tech with NUL", Add(R"("/dev/rd6/a")", "0", "3", R"("\u0000")", R"("1.2.3.4")"),
         std::string("\"") + '\0' + "\": invalid technumber (8 digits)", false},
        {"vcp NUL", AddUSB(R"("/dev/rd6/a\u0000b")"), PortPathTextRefusal(std::string("/dev/rd6/a") + '\0' + "b"), false},
        {"vcp relative", AddUSB(R"("dev/rd6/a")"), PortPathTextRefusal("dev/rd6/a"), false},
        {"vcp empty", AddUSB(R"("")"), PortPathTextRefusal(""), false},
        {"vcp dot-dot", AddUSB(R"("/dev/rd6/../a")"), PortPathTextRefusal("/dev/rd6/../a"), false},
        {"vcp dot", AddUSB(R"("/dev/./a")"), PortPathTextRefusal("/dev/./a"), false},
        {"vcp double slash", AddUSB(R"("/dev//a")"), PortPathTextRefusal("/dev//a"), false},
        {"vcp trailing blank", AddUSB(R"("/dev/rd6/a ")"), PortPathTextRefusal("/dev/rd6/a "), false},
        {"vcp bracket", AddUSB(R"("/dev/rd6/[a")"), PortPathTextRefusal("/dev/rd6/[a"), false},
        {"vcp tab", AddUSB(R"("/dev/rd6/a\tb")"), PortPathTextRefusal("/dev/rd6/a\tb"), false},
        {"vcp 65 characters", AddUSB("\"/dev/rd6/" + std::string(65, 'a') + "\""),
         PortPathTextRefusal("/dev/rd6/" + std::string(65, 'a')), false},
        {"delete empty", R"({"command":"delete","vcp":""})", PortPathTextRefusal(""), false},
        {"padded reload", padded, "Request longer than 1024 bytes", true},
    };
    for (const THostileRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // Parse passes the string's own size, so the size rows are judged by their actual length.
        const TParsedControlRequest parsed = Parse(row.Bytes);
        EXPECT_FALSE(parsed.Request);
        EXPECT_EQ(parsed.Error, row.Error);
        EXPECT_EQ(parsed.Malformed, row.Malformed);
    }
}

TEST(ControlRequestTest, ACutMessageIsJudgedByItsRealSize)
{
    const std::string request = R"({"command":"reload"})";
    // The message holds 20 bytes, but 1100 is given as its size as received, so it is refused as
    // malformed like any message over the limit.
    const TParsedControlRequest parsed = ParseControlRequest(request, 1100);
    EXPECT_FALSE(parsed.Request);
    EXPECT_TRUE(parsed.Malformed);
}

TEST(ControlRequestTest, DeepNestingIsJustAnotherMember)
{
    // The request is accepted with 400 levels of nesting in a member it does not use.
    std::string deep = R"({"command":"reload","x":)";
    deep += std::string(400, '[') + std::string(400, ']') + "}";
    EXPECT_TRUE(Parse(deep).Request);
}

} // namespace
