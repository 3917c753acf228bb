/*
 * Converts between UTF-8 and code page 1251 through an iconv descriptor that is opened and closed
 * with its owner. Convert drains output through a 256-byte buffer. Encoding converts the whole
 * text in one call and throws at the first byte it cannot convert. Decoding feeds one byte per
 * call, so a rejected byte becomes U+FFFD and the rest still converts.
 */
#include "Cp1251Codec.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace rd6emu {

namespace {

class IconvDescriptor {
public:
    IconvDescriptor(const char* to, const char* from) : cd_(iconv_open(to, from))
    {
        // iconv_open reports failure as (iconv_t)-1 rather than a null pointer, so the cast
        // compares against that value.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv_open ") + from + " -> " + to + " failed");
    }
    ~IconvDescriptor() { iconv_close(cd_); }
    IconvDescriptor(const IconvDescriptor&) = delete;
    IconvDescriptor& operator=(const IconvDescriptor&) = delete;

    // Converts one byte sequence; returns false at the first byte it cannot convert (inputLeft then
    // points at it).
    bool Convert(const char*& input, std::size_t& inputLeft, std::string& output)
    {
        char buffer[256];
        while (inputLeft > 0) {
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            std::size_t done = iconv(cd_, const_cast<char**>(&input), &inputLeft, &out, &outLeft);
            output.append(buffer, static_cast<std::size_t>(out - buffer));
            // E2BIG only means the buffer filled, and its bytes were already appended, so the loop
            // runs again. Any other error stops with input left at the offending byte.
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG)
                return false;
        }
        return true;
    }

private:
    iconv_t cd_;
};

}  // namespace

Bytes EncodeCp1251(std::string_view utf8)
{
    IconvDescriptor cd("CP1251", "UTF-8");
    const char* input = utf8.data();
    std::size_t left = utf8.size();
    std::string output;
    if (!cd.Convert(input, left, output))
        throw std::invalid_argument("text cannot be sent in code page 1251 (at byte " +
                                    std::to_string(utf8.size() - left) + "): " + std::string(utf8));
    return Bytes(output.begin(), output.end());
}

std::string DecodeCp1251(std::span<const std::uint8_t> bytes)
{
    IconvDescriptor cd("UTF-8", "CP1251");
    std::string output;
    for (std::uint8_t b : bytes) {
        const char one = static_cast<char>(b);
        const char* input = &one;
        std::size_t left = 1;
        // Each byte gets fresh input, so a rejected byte costs only its own position in the
        // output.
        if (!cd.Convert(input, left, output))
            output += "\xEF\xBF\xBD";
    }
    return output;
}

}  // namespace rd6emu
