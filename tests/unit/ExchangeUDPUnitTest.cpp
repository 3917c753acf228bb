/*
 * Tests the packet exchange helpers: the little-endian header builders and accessors, the area
 * letter mapping, and the range check before a memory call. It also covers the verdicts for read,
 * write and command answers, the identification and discovery text parsing, and how
 * TUDPServerReceiver collects discovery answers. Every check works on byte vectors alone, so no
 * socket is opened. The answer checks copy into a span cut from a larger array filled with 0xEE:
 * guard bytes on both sides reveal writes outside the span, and an unchanged first byte shows
 * nothing was copied.
 */
#include "ExchangeFailureUnit.h"
#include "ExchangeUDPUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// Truncates each int to a byte, so tests can list bytes as plain integer literals.
TBytes Bytes(std::initializer_list<int> aValues)
{
    TBytes bytes;
    for (int value : aValues)
        bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

// Takes the first vector by value and appends to that copy, so both arguments stay unchanged.
TBytes Concat(TBytes aFirst, const TBytes& aSecond)
{
    aFirst.insert(aFirst.end(), aSecond.begin(), aSecond.end());
    return aFirst;
}

// A command answer: status, 3 bytes, length field, 2 bytes, then the data.
TBytes CommandAnswer(uint8_t aStatus, uint16_t aLength, const TBytes& aData)
{
    // The length goes into bytes 4 and 5 low byte first; for example, 1025 becomes 01 04. The
    // other head bytes are nonzero placeholders.
    TBytes answer {aStatus, 0xAA, 0xBB, 0xCC, static_cast<uint8_t>(aLength), static_cast<uint8_t>(aLength >> 8), 0xDD, 0xEE};
    return Concat(answer, aData);
}

TEST(PacketHeaderTest, WireBytes)
{
    struct TCase {
        const char* Name;
        TPacketHeader Header;
        TBytes Expected;
    };
    const TCase cases[] = {
        {"read I 16 at 0x10", MakeReadHeader(2, 0x10, 16), Bytes({0x10, 0, 0, 0, 0x10, 0, 0x82, 0})},
        {"read F", MakeReadHeader(1, 0, 1), Bytes({0, 0, 0, 0, 1, 0, 0x81, 0})},
        {"write R", MakeWriteHeader(0, 0x01020304, 0x0506), Bytes({4, 3, 2, 1, 6, 5, 0, 0})},
        {"identify", MakeCommandHeader(CPacketIdentifyCommand, 0), Bytes({0, 0, 0, 0, 0, 0, 0x8F, 0})},
        {"largest", MakePacketHeader(0xFFFFFFFF, 0xFFFF, 0xFFFF), Bytes({255, 255, 255, 255, 255, 255, 255, 255})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TBytes(c.Header.begin(), c.Header.end()), c.Expected) << c.Name;
}

// Writes at odd offsets and leaves the bytes around each value untouched.
TEST(PacketHeaderTest, LittleEndianRoundTrip)
{
    std::array<uint8_t, 8> bytes {};
    PutLE32(bytes, 1, 0xA1B2C3D4);
    PutLE16(bytes, 5, 0xE5F6);
    EXPECT_EQ(bytes, (std::array<uint8_t, 8> {0, 0xD4, 0xC3, 0xB2, 0xA1, 0xF6, 0xE5, 0}));
    EXPECT_EQ(GetLE32(bytes, 1), 0xA1B2C3D4u);
    EXPECT_EQ(GetLE16(bytes, 5), 0xE5F6);
}

TEST(PacketHeaderTest, OnlyAreasRFIAreServed)
{
    EXPECT_EQ(PacketAreaCode('R'), 0);
    EXPECT_EQ(PacketAreaCode('F'), 1);
    EXPECT_EQ(PacketAreaCode('I'), 2);
    for (char letter : std::string("PDrfi y\0", 8))
        EXPECT_EQ(PacketAreaCode(letter), -1) << int(letter);
}

TEST(PacketMemoryCallTest, RefusesWhatTheWireCannotCarry)
{
    struct TCase {
        char Memory;
        uint32_t Address;
        size_t Count;
        bool Accepted;
    };
    const TCase cases[] = {
        {'I', 0, 1, true},
        {'R', 0, 65535, true},
        {'F', 0xFFFFFFF0, 16, true},  // ends exactly at the top of the address space
        {'F', 0xFFFFFFF0, 17, false},
        {'R', 0, 65536, false},
        {'R', 0, 0, false},
        {'D', 0, 16, false},
        {'P', 0, 16, false},
    };
    for (const auto& c : cases) {
        ClearExchangeFailure();
        EXPECT_EQ(CheckPacketMemoryCall("UDP 127.0.0.1:1337", c.Memory, c.Address, c.Count), c.Accepted)
            << c.Memory << " " << c.Address << " " << c.Count;
        if (!c.Accepted) {
            EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::TooLarge);
            EXPECT_NE(LastExchangeFailure().Text.find("127.0.0.1:1337"), std::string::npos);
        }
    }
}

// A read answer is a 4-byte head with the status first, followed by the data. Status 0 with at
// least 4 + 16 bytes is Good and copies exactly 16 bytes, ignoring any extra. Fewer bytes give
// Short, and a nonzero status gives Refused.
TEST(AnswerCheckTest, ReadAnswers)
{
    const TBytes data = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    struct TCase {
        const char* Name;
        TBytes Answer;
        TAnswerVerdict Verdict;
    };
    const TCase cases[] = {
        {"exact", Concat(Bytes({0, 9, 9, 9}), data), TAnswerVerdict::Good},
        {"longer than asked", Concat(Concat(Bytes({0, 9, 9, 9}), data), Bytes({0x77, 0x77})), TAnswerVerdict::Good},
        {"19 bytes for 16", Concat(Bytes({0, 9, 9, 9}), TBytes(data.begin(), data.end() - 1)), TAnswerVerdict::Short},
        {"empty", {}, TAnswerVerdict::Short},
        {"status 1", Concat(Bytes({1, 9, 9, 9}), data), TAnswerVerdict::Refused},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 18> buffer;
        buffer.fill(0xEE);
        EXPECT_EQ(CheckReadAnswer(c.Answer, std::span(buffer).subspan(1, 16)), c.Verdict) << c.Name;
        EXPECT_EQ(buffer.front(), 0xEE) << c.Name;
        EXPECT_EQ(buffer.back(), 0xEE) << c.Name;
        if (c.Verdict == TAnswerVerdict::Good) {
            EXPECT_EQ(TBytes(buffer.begin() + 1, buffer.end() - 1), data) << c.Name;
        } else {
            EXPECT_EQ(buffer[1], 0xEE) << c.Name << ": nothing copied";
        }
    }
}

// Only the 4-byte head is needed: 3 bytes is Short, status 0 is Good whatever follows, and status
// 1 is Refused.
TEST(AnswerCheckTest, WriteAnswers)
{
    EXPECT_EQ(CheckWriteAnswer(Bytes({0, 0, 0})), TAnswerVerdict::Short);
    EXPECT_EQ(CheckWriteAnswer(Bytes({0, 0, 0, 0})), TAnswerVerdict::Good);
    EXPECT_EQ(CheckWriteAnswer(Bytes({0, 0, 0, 0, 5, 5})), TAnswerVerdict::Good);
    EXPECT_EQ(CheckWriteAnswer(Bytes({1, 0, 0, 0})), TAnswerVerdict::Refused);
}

// Fewer than 4 bytes is Short, and a nonzero status is Refused even in 4 bytes. A status-0 answer
// without the full 8-byte head is Malformed, as is a length above MaxLength or past the answer's
// end; for example, length 10 with only 4 data bytes. A length longer than the buffer gives
// TooLarge. length is written only on Good, which the preset 99 lets the test check.
TEST(AnswerCheckTest, CommandAnswers)
{
    struct TCase {
        const char* Name;
        TBytes Answer;
        size_t MaxLength;
        size_t Buffer;  // 0: no buffer
        TAnswerVerdict Verdict;
        uint16_t Length;
    };
    const TBytes five = Bytes({'h', 'e', 'l', 'l', 'o'});
    const TCase cases[] = {
        {"good", CommandAnswer(0, 5, five), 1024, 16, TAnswerVerdict::Good, 5},
        {"good without buffer", CommandAnswer(0, 5, five), 1024, 0, TAnswerVerdict::Good, 5},
        {"empty answer data", CommandAnswer(0, 0, {}), 1024, 16, TAnswerVerdict::Good, 0},
        {"exactly the buffer", CommandAnswer(0, 5, five), 1024, 5, TAnswerVerdict::Good, 5},
        {"trailing bytes", Concat(CommandAnswer(0, 5, five), Bytes({1, 2})), 1024, 16, TAnswerVerdict::Good, 5},
        {"3 bytes", Bytes({0, 0, 0}), 1024, 16, TAnswerVerdict::Short, 99},
        {"status 2", CommandAnswer(2, 5, five), 1024, 16, TAnswerVerdict::Refused, 99},
        {"status 1 in 4 bytes", Bytes({1, 0, 0, 0}), 1024, 16, TAnswerVerdict::Refused, 99},
        {"no length field", Bytes({0, 0, 0, 0, 5}), 1024, 16, TAnswerVerdict::Malformed, 99},
        {"A = 1025", CommandAnswer(0, 1025, TBytes(1025, 1)), 1024, 2048, TAnswerVerdict::Malformed, 99},
        {"A beyond the answer", CommandAnswer(0, 6, five), 1024, 16, TAnswerVerdict::Malformed, 99},
        {"length 10 in 12 bytes", CommandAnswer(0, 10, Bytes({1, 2, 3, 4})), 0xFFFF, 16, TAnswerVerdict::Malformed, 99},
        {"longer than the buffer", CommandAnswer(0, 5, five), 1024, 4, TAnswerVerdict::TooLarge, 99},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 2050> storage;
        storage.fill(0xEE);
        // An empty span still gives Good with the length set, and nothing is copied.
        std::span<uint8_t> buffer = c.Buffer == 0 ? std::span<uint8_t>() : std::span(storage).subspan(1, c.Buffer);
        uint16_t length = 99;
        EXPECT_EQ(CheckCommandAnswer(c.Answer, c.MaxLength, buffer, length), c.Verdict) << c.Name;
        EXPECT_EQ(length, c.Length) << c.Name;
        EXPECT_EQ(storage[0], 0xEE) << c.Name;
        EXPECT_EQ(storage[1 + c.Buffer], 0xEE) << c.Name << ": guard byte after the buffer";
        if (c.Verdict == TAnswerVerdict::Good && c.Buffer != 0) {
            EXPECT_EQ(TBytes(storage.begin() + 1, storage.begin() + 1 + length),
                      TBytes(c.Answer.begin() + 8, c.Answer.begin() + 8 + length))
                << c.Name;
        }
        if (c.Verdict != TAnswerVerdict::Good) {
            EXPECT_EQ(storage[1], 0xEE) << c.Name << ": nothing copied";
        }
    }
}

// Each NUL becomes a blank and other bytes pass unchanged, including 0xD0; an empty answer gives
// an empty text.
TEST(AnswerCheckTest, IdentificationNulBecomesBlank)
{
    EXPECT_EQ(IdentificationText(Bytes({0xD0, 0, 'r', '1', 0})), std::string("\xD0 r1 "));
    EXPECT_EQ(IdentificationText({}), "");
}

// Up to three NUL-ended texts after the 8-byte head are joined by single blanks. A text without
// its NUL and anything after the third text are dropped. Answers of 6 or 7 bytes are accepted with
// an empty text. Five bytes, a nonzero status or a length field beyond the answer size plus 8
// reject the answer; a length that differs from the data but stays within that bound is accepted.
TEST(DiscoveryAnswerTest, Texts)
{
    // РД-6 in code page 1251 is D0 C4 2D 36.
    const TBytes three = Bytes({0xD0, 0xC4, '-', '6', 0, 'r', '1', '.', '0', '0', '4', 0, '1', '2', '3', '4', '5', '6', '7', '8', 0});
    const TBytes twoAndTail = Bytes({'a', 'b', 0, 'c', 0, 't', 'a', 'i', 'l'});
    struct TCase {
        const char* Name;
        TBytes Answer;
        bool Accepted;
        std::string Text;
    };
    const TCase cases[] = {
        {"three texts", CommandAnswer(0, static_cast<uint16_t>(three.size()), three), true,
         "\xD0\xC4-6 r1.004 12345678"},
        {"two texts and a tail", CommandAnswer(0, static_cast<uint16_t>(twoAndTail.size()), twoAndTail), true, "ab c"},
        {"only three texts are taken", CommandAnswer(0, 8, Bytes({'a', 0, 'b', 0, 'c', 0, 'd', 0})), true, "a b c"},
        {"empty texts", CommandAnswer(0, 3, Bytes({0, 0, 0})), true, "  "},
        {"no NUL", CommandAnswer(0, 3, Bytes({'a', 'b', 'c'})), true, ""},
        {"6 bytes", Bytes({0, 0, 0, 0, 0, 0}), true, ""},
        {"7 bytes", Bytes({0, 0, 0, 0, 0, 0, 'x'}), true, ""},
        {"length counts differently", CommandAnswer(0, 12, Bytes({'a', 0})), true, "a"},
        {"length past size + 8", CommandAnswer(0, 19, Bytes({'a', 0})), false, ""},
        {"5 bytes", Bytes({0, 0, 0, 0, 0}), false, ""},
        {"status 1", CommandAnswer(1, 2, Bytes({'a', 0})), false, ""},
    };
    for (const auto& c : cases) {
        std::string text = "unchanged";
        EXPECT_EQ(ParseDiscoveryAnswer(c.Answer, text), c.Accepted) << c.Name;
        if (c.Accepted) {
            EXPECT_EQ(text, c.Text) << c.Name;
        }
    }
}

// The data of a discovery answer: the texts, each ended by NUL.
TBytes DiscoveryAnswer(const std::string& aTexts)
{
    TBytes data(aTexts.begin(), aTexts.end());
    return CommandAnswer(0, static_cast<uint16_t>(data.size()), data);
}

// One entry is kept per address and tech-number pair, holding the first text seen for it, in
// arrival order. Answers from a source port other than 1337 and bytes that do not parse are
// skipped.
TEST(DiscoveryAnswerTest, ReceiverKeepsOneAnswerPerConverterInArrivalOrder)
{
    using namespace std::string_literals;
    const TBytes first = DiscoveryAnswer("RD r1.004\0" "12345678\0"s);
    const TBytes firstAgain = DiscoveryAnswer("RD r1.005\0" "12345678\0"s);
    const TBytes second = DiscoveryAnswer("RD r1.004\0" "87654321\0"s);
    TUDPServerReceiver receiver;
    receiver.OnUDPRead(first, "127.0.0.3", 1337);
    receiver.OnUDPRead(first, "127.0.0.3", 1337);       // the same answer again
    receiver.OnUDPRead(firstAgain, "127.0.0.3", 1337);  // the same converter, another text
    receiver.OnUDPRead(second, "127.0.0.3", 1337);      // another converter behind that address
    receiver.OnUDPRead(first, "127.0.0.2", 1337);       // the same tech number elsewhere
    receiver.OnUDPRead(second, "127.0.0.4", 1338);      // not from a converter's port
    receiver.OnUDPRead(Bytes({1, 2}), "127.0.0.5", 1337);  // no answer
    const std::vector<TUDPDevice> expected = {{"127.0.0.3", "RD r1.004 12345678"},
                                              {"127.0.0.3", "RD r1.004 87654321"},
                                              {"127.0.0.2", "RD r1.004 12345678"}};
    EXPECT_EQ(receiver.FDevices, expected);
}

// Feeds 50000 distinct tech numbers from one address. The list stops at CUDPDiscoveryMaxConverters
// and Full reports true. The last kept entry is the last one that fit, so later answers are
// dropped rather than replacing earlier ones.
TEST(DiscoveryAnswerTest, ReceiverListsAtMostTheBoundOfConverters)
{
    TUDPServerReceiver receiver;
    for (int n = 0; n < 50000; ++n) {
        const std::string tech = std::to_string(10000000 + n);
        receiver.OnUDPRead(DiscoveryAnswer(tech + std::string(1, '\0')), "127.0.0.2", 1337);
    }
    EXPECT_EQ(receiver.FDevices.size(), CUDPDiscoveryMaxConverters);
    EXPECT_TRUE(receiver.Full());
    EXPECT_EQ(receiver.FDevices.back().second, std::to_string(10000000 + CUDPDiscoveryMaxConverters - 1));
}

}  // namespace
