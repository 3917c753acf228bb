// What a serial line delivers is any bytes in any chunks: the frame search and the read
// answer decoding must find only well-formed frames and never write past the caller's buffer.
// Input: byte 0 the count asked for, byte 1 the chunk size, the rest the received bytes.
#include "ExchangeCOMUnit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool aCondition)
{
    if (!aCondition)
        __builtin_trap();
}

constexpr uint8_t CGuard = 0xA5;
constexpr size_t CGuardSize = 8;

void CheckAnswer(const std::string& aBuffer, const std::string& aAnswer, size_t aCount)
{
    // The frame is the start character, the text and the two checksum digits.
    Check(!aAnswer.empty() && (aAnswer.front() == '!' || aAnswer.front() == '?'));
    Check(aBuffer.size() == aAnswer.size() + 2 && aBuffer.compare(0, aAnswer.size(), aAnswer) == 0);
    Check(aBuffer.substr(aAnswer.size()) == COMChecksumText(aAnswer));
    Check(aAnswer.find('\r') == std::string::npos);

    std::vector<uint8_t> data(aCount + 2 * CGuardSize, CGuard);
    const bool decoded =
        COMDecodeReadAnswer(aAnswer, std::span<uint8_t>(data).subspan(CGuardSize, aCount));
    Check(std::all_of(data.begin(), data.begin() + CGuardSize, [](uint8_t b) { return b == CGuard; }));
    Check(std::all_of(data.end() - CGuardSize, data.end(), [](uint8_t b) { return b == CGuard; }));
    if (decoded)
        Check(aAnswer.front() == '!' && aAnswer.size() == 7 + 2 * aCount);
    const std::string text = COMAnswerText(aAnswer);
    Check(aAnswer.size() <= 7 ? text.empty() : text.size() == aAnswer.size() - 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 2)
        return 0;
    const size_t count = aData[0];
    const size_t chunk = std::max<size_t>(1, aData[1]);
    const std::string_view received(reinterpret_cast<const char*>(aData + 2), aSize - 2);

    std::string buffer;
    for (size_t offset = 0; offset < received.size(); offset += chunk) {
        buffer.append(received.substr(offset, chunk));
        const std::string before = buffer;
        std::string answer;
        switch (COMFindAnswerFrame(buffer, answer)) {
        case TCOMFrameStatus::Incomplete:
            Check(buffer == before && answer.empty());
            break;
        case TCOMFrameStatus::BadChecksum:
            Check(buffer.size() < before.size() && answer.empty());
            break;
        case TCOMFrameStatus::Found:
            CheckAnswer(buffer, answer, count);
            return 0;
        }
    }
    return 0;
}
