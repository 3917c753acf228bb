/*
 * Turns one control-socket request, a JSON object, into a TControlRequest, and builds the JSON
 * replies. ParseControlRequest checks the size and the UTF-8 first, parses with a callback that
 * catches repeated top-level members, then dispatches on "command". The member readers throw
 * TRequestError, which is caught into the result's Error; size, encoding and shape failures are
 * marked Malformed instead. Replies are written by hand, with every string passed through
 * QuoteControlJSONString, which escapes all non-ASCII so the reply is pure ASCII.
 */
#include "ControlRequestUnit.h"

#include "ExchangeUtilityUnit.h"
#include "PortRulesUnit.h"
#include "TRD6SettingsUnit.h"

#include <nlohmann/json.hpp>

#include <set>

namespace {

using json = nlohmann::json;

const std::string CNotARequest = "Request is not a JSON object with a string \"command\"";

// The length of the well-formed UTF-8 sequence at aText[aPos] and its code point; 0 when the
// bytes there are not one.
size_t DecodeUTF8(std::string_view aText, size_t aPos, uint32_t& aCodePoint)
{
    const auto lead = static_cast<unsigned char>(aText[aPos]);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
        aCodePoint = lead;
        return 1;
    }
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms and are left out, as are
    // continuation bytes and anything above 0xF4. low and high narrow only the second byte's
    // range. Example: C3 A9 gives length 2 and code point (0x03 << 6) | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        aCodePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        aCodePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;  // overlong
        if (lead == 0xED)
            high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        aCodePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;  // overlong
        if (lead == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else
        return 0;
    // A sequence cut off by the end of the text is not well formed. Callers pass aPos below the
    // size, so the subtraction cannot wrap.
    if (aText.size() - aPos < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(aText[aPos + k]);
        if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF))
            return 0;
        aCodePoint = (aCodePoint << 6) | (byte & 0x3F);
    }
    return length;
}

void AppendEscape(std::string& aOut, uint32_t aUnit)
{
    static const char digits[] = "0123456789ABCDEF";
    aOut += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        aOut += digits[(aUnit >> shift) & 0xF];
}

bool HasControlCharacter(std::string_view aText)
{
    // Only bytes below 0x20 count. Bytes of multibyte characters are all 0x80 or more and never
    // match.
    for (char c : aText) {
        if (static_cast<unsigned char>(c) < 32)
            return true;
    }
    return false;
}

// The request's member check failed: the text names the member or the value.
struct TRequestError {
    std::string Message;
};

// aIsType picks the test, such as &json::is_string. A missing member and one of the wrong type
// give the same text, for instance "vcp": missing or not a string.
const json& Member(const json& aObject, const char* aName, bool (json::*aIsType)() const, const char* aTypeName)
{
    const auto found = aObject.find(aName);
    if (found == aObject.end() || !((*found).*aIsType)())
        throw TRequestError{"\"" + std::string(aName) + "\": missing or not " + aTypeName};
    return *found;
}

std::string GetJSONString(const json& aObject, const char* aName)
{
    return Member(aObject, aName, &json::is_string, "a string").get<std::string>();
}

// The value and its text as sent (a JSON integer of any size).
int64_t GetJSONInteger(const json& aObject, const char* aName, std::string& aText)
{
    const json& value = Member(aObject, aName, &json::is_number_integer, "an integer");
    // The library keeps a non-negative integer as unsigned, so values above INT64_MAX arrive here.
    // They clamp to INT64_MAX, which fails the range checks in ParseAdd, while aText keeps the
    // digits as sent for the error message.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<uint64_t>();
        aText = std::to_string(unsignedValue);
        return unsignedValue > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(unsignedValue);
    }
    const auto signedValue = value.get<int64_t>();
    aText = std::to_string(signedValue);
    return signedValue;
}

// The rules of the path's text; its directories are the port rules' to check, when they need them.
const std::string& CheckedVCP(const std::string& aVCP)
{
    if (std::string refusal = PortPathTextRefusal(aVCP); !refusal.empty())
        throw TRequestError{std::move(refusal)};
    return aVCP;
}

TControlRequest ParseAdd(const json& aObject)
{
    TControlRequest request;
    request.Command = TControlCommand::Add;
    // Types first, in the members' order, then values in the order -a checks them.
    const std::string vcp = GetJSONString(aObject, "vcp");
    std::string rd6InterfaceText, interfaceText;
    const int64_t rd6Interface = GetJSONInteger(aObject, "rd6interface", rd6InterfaceText);
    const int64_t interface = GetJSONInteger(aObject, "interface", interfaceText);
    request.TechNumber = GetJSONString(aObject, "technumber");
    request.IPAddress = GetJSONString(aObject, "ipaddress");

    request.VCP = CheckedVCP(vcp);
    // rd6interface must be 0 or 1, and interface must be 2 or 3. The refusals quote the number as
    // sent, so a clamped value still shows its own digits.
    if (rd6Interface != 0 && rd6Interface != 1)
        throw TRequestError{InvalidRemoteInterfaceText(rd6InterfaceText)};
    request.RD6Interface = static_cast<int32_t>(rd6Interface);
    if (interface != 2 && interface != 3)
        throw TRequestError{InvalidExchangeInterfaceText(interfaceText)};
    request.Interface = static_cast<int32_t>(interface);
    // Only the member the kind uses must be valid; the other is stored as sent, but it still
    // goes into the configuration file, so it may hold no control character.
    if (interface == 2) {
        if (!IsValidTechNumber(request.TechNumber))
            throw TRequestError{InvalidTechNumberText(request.TechNumber)};
        if (HasControlCharacter(request.IPAddress))
            throw TRequestError{InvalidIPAddressText(request.IPAddress)};
    } else {
        if (!IsValidIPAddress(request.IPAddress))
            throw TRequestError{InvalidIPAddressText(request.IPAddress)};
        if (HasControlCharacter(request.TechNumber))
            throw TRequestError{InvalidTechNumberText(request.TechNumber)};
    }
    return request;
}

// Marks a failure of the request's form, unlike a member error, which sets only Error.
TParsedControlRequest Malformed(const std::string& aMessage)
{
    TParsedControlRequest result;
    result.Error = aMessage;
    result.Malformed = true;
    return result;
}

} // namespace

const char* ControlCommandName(TControlCommand aCommand)
{
    switch (aCommand) {
    case TControlCommand::Add:
        return "add";
    case TControlCommand::Delete:
        return "delete";
    case TControlCommand::Reload:
        return "reload";
    }
    return "";
}

bool IsValidUTF8(std::string_view aText)
{
    uint32_t codePoint;
    // Empty text is valid, and the first bad sequence makes the whole text invalid.
    for (size_t i = 0; i < aText.size();) {
        const size_t length = DecodeUTF8(aText, i, codePoint);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

TParsedControlRequest ParseControlRequest(std::string_view aBytes, size_t aRealSize)
{
    // The real size, not what fitted the buffer: a cut message must not parse as a shorter one.
    if (aRealSize > CControlRequestMaxSize || aBytes.size() > CControlRequestMaxSize)
        return Malformed("Request longer than " + std::to_string(CControlRequestMaxSize) + " bytes");
    if (!IsValidUTF8(aBytes))
        return Malformed("Request is not valid UTF-8");

    bool duplicate = false;
    std::set<std::string> topMembers;
    // Depth 1 keys are the members of the top-level object. A name seen twice sets duplicate, and
    // returning true keeps every parsed value.
    const json::parser_callback_t noteMembers = [&](int aDepth, json::parse_event_t aEvent, json& aParsed) {
        if (aEvent == json::parse_event_t::key && aDepth == 1 && !topMembers.insert(aParsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    // With exceptions off, a syntax error yields a discarded value instead of throwing; the next
    // test checks for it.
    const json object = json::parse(aBytes.begin(), aBytes.end(), noteMembers, false);
    if (object.is_discarded() || !object.is_object())
        return Malformed(CNotARequest);
    // Two "command" or "vcp" members would leave the meaning to the parser's choice.
    if (duplicate)
        return Malformed("Request has a member more than once");
    const auto command = object.find("command");
    // A missing or non-string command gets the same malformed reply as a request that is not an
    // object.
    if (command == object.end() || !command->is_string())
        return Malformed(CNotARequest);

    TParsedControlRequest result;
    const std::string& name = command->get_ref<const std::string&>();
    try {
        TControlRequest request;
        if (name == "add")
            request = ParseAdd(object);
        else if (name == "delete") {
            request.Command = TControlCommand::Delete;
            request.VCP = CheckedVCP(GetJSONString(object, "vcp"));
        } else if (name == "reload")
            request.Command = TControlCommand::Reload;
        else {
            // An unknown command sets only Error and returns before any request is stored.
            result.Error = RSUnknownCommandJSON;
            return result;
        }
        result.Request = std::move(request);
    } catch (const TRequestError& error) {
        result.Error = error.Message;
    }
    return result;
}

std::string QuoteControlJSONString(std::string_view aText)
{
    std::string out = "\"";
    for (size_t i = 0; i < aText.size();) {
        uint32_t codePoint;
        size_t length = DecodeUTF8(aText, i, codePoint);
        // A byte that starts no well-formed sequence becomes U+FFFD, and the scan moves on by one
        // byte, so any input quotes to valid JSON.
        if (length == 0) {
            codePoint = 0xFFFD;
            length = 1;
        }
        i += length;
        if (codePoint == '"' || codePoint == '\\' || codePoint == '/') {
            out += '\\';
            out += static_cast<char>(codePoint);
        } else if (codePoint < 32 || (codePoint > 127 && codePoint <= 0xFFFF))
            AppendEscape(out, codePoint);
        else if (codePoint > 0xFFFF) {
            const uint32_t offset = codePoint - 0x10000;
            AppendEscape(out, 0xD800 + (offset >> 10));
            AppendEscape(out, 0xDC00 + (offset & 0x3FF));
        } else
            out += static_cast<char>(codePoint);
    }
    out += '"';
    return out;
}

std::string FormatControlSocketSuccess(const std::string& aMessage)
{
    // An empty message leaves the message member out.
    if (aMessage.empty())
        return "{\"result\":\"success\"}";
    return "{\"result\":\"success\",\"message\":" + QuoteControlJSONString(aMessage) + "}";
}

std::string FormatControlSocketError(const std::string& aMessage)
{
    return "{\"result\":\"error\",\"message\":" + QuoteControlJSONString(aMessage) + "}";
}
