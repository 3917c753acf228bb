#include "CodePage1251Unit.h"

#include "ExceptionUnit.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

constexpr char CCodePage1251[] = "CP1251";
constexpr char CUtf8[] = "UTF-8";
constexpr std::string_view CReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD in UTF-8
// The byte 0x98 has no character in code page 1251.
constexpr unsigned char CCp1251Hole = 0x98;

class TIconvDescriptor {
public:
    TIconvDescriptor(const char* aTo, const char* aFrom) : FHandle(iconv_open(aTo, aFrom))
    {
        if (FHandle == reinterpret_cast<iconv_t>(-1)) {
            throw Exception(std::string("iconv_open ") + aFrom + " -> " + aTo + ": " + std::strerror(errno));
        }
    }
    ~TIconvDescriptor() { iconv_close(FHandle); }
    TIconvDescriptor(const TIconvDescriptor&) = delete;
    TIconvDescriptor& operator=(const TIconvDescriptor&) = delete;

    iconv_t Handle() const { return FHandle; }

private:
    iconv_t FHandle;
};

// Length of the well-formed UTF-8 sequence at the start of aText, 0 when none starts there.
size_t Utf8SequenceLength(std::string_view aText)
{
    if (aText.empty())
        return 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(aText[i]); };
    const unsigned char lead = byte(0);
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead < 0x80)
        return 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF
    } else
        return 0;
    if (aText.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

// Runs the whole of aText through iconv. Where iconv stops at input it cannot convert,
// aOnBadInput appends a substitute to the result and says how many input bytes to skip.
template <typename OnBadInput>
std::string Convert(const char* aTo, const char* aFrom, std::string_view aText, OnBadInput aOnBadInput)
{
    TIconvDescriptor descriptor(aTo, aFrom);
    std::string result;
    result.reserve(aText.size() * 2);

    // iconv takes a non-const input pointer but never writes through it.
    char* input = const_cast<char*>(aText.data());
    size_t inputLeft = aText.size();
    char chunk[1024];
    while (inputLeft > 0) {
        char* output = chunk;
        size_t outputLeft = sizeof chunk;
        const size_t rc = iconv(descriptor.Handle(), &input, &inputLeft, &output, &outputLeft);
        const int error = errno;
        result.append(chunk, static_cast<size_t>(output - chunk));
        if (rc != static_cast<size_t>(-1))
            continue;
        if (error == E2BIG)
            continue;
        if (error != EILSEQ && error != EINVAL)
            throw Exception(std::string("iconv ") + aFrom + " -> " + aTo + ": " + std::strerror(error));
        const size_t skip = aOnBadInput(std::string_view(input, inputLeft), result);
        input += skip;
        inputLeft -= skip;
    }
    return result;
}

} // namespace

std::string Cp1251ToUtf8(std::string_view aText)
{
    return Convert(CUtf8, CCodePage1251, aText, [](std::string_view, std::string& aResult) -> size_t {
        aResult += CReplacementCharacter;
        return 1;
    });
}

std::string Utf8ToCp1251(std::string_view aText)
{
    return Convert(CCodePage1251, CUtf8, aText, [](std::string_view aRest, std::string& aResult) -> size_t {
        aResult += '?';
        // A whole well-formed character that cp1251 lacks becomes one '?'; otherwise one byte does.
        const size_t length = Utf8SequenceLength(aRest);
        return length > 0 ? length : 1;
    });
}

std::string PrintableDeviceText(std::string_view aCp1251)
{
    std::string bytes(aCp1251);
    for (char& c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = ' ';
        else if (byte == CCp1251Hole)
            c = '?';
    }
    // Code page 1251 gives no character in U+0080..U+009F, so nothing else can steer a terminal.
    return Cp1251ToUtf8(bytes);
}
