/*
 * Exercises the emulated converter through its USB request and answer pair, with one case on its
 * Ethernet entry. Each exchange passes a request to AcceptRequest on a connection, and
 * ProduceAnswer on a connection then fetches the answer, padded or cut to the length asked. The
 * helpers build requests laid out as a four-byte address (low byte first), a code, a count,
 * optional data and a checksum. Between those calls sit the sparse per-area memory, the command
 * table, the fault plan that shapes each answer and the journal that records each request. The
 * last tests cover the CP1251 codec and the journal's size limit.
 */
#include "Cp1251Codec.h"
#include "EmulatedConverter.h"
#include "ReportChecksum.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace rd6emu {
namespace {

// The same connection number is used for both the request and the fetch, so tests that don't care
// about connections see them paired.
constexpr int Conn = 7;

// Appends, as the last byte, the report checksum computed over every byte given.
Bytes WithChecksum(std::initializer_list<std::uint8_t> bytes)
{
    Bytes report(bytes);
    report.push_back(ReportChecksum(report));
    return report;
}

// Splits the address low byte first, then adds the code and the byte count, then a checksum over
// those six bytes; ReadRequest(0, 0x80, 16) gives 00 00 00 00 80 10 8F, as the first test asserts.
Bytes ReadRequest(std::uint32_t address, std::uint8_t code, std::uint8_t count)
{
    return WithChecksum({static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                         static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24), code,
                         count});
}

// The count position carries the data length, stored in one byte, and the checksum covers the data
// as well.
Bytes WriteRequest(std::uint32_t address, std::uint8_t code, const Bytes& data)
{
    Bytes report = {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                    static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24), code,
                    static_cast<std::uint8_t>(data.size())};
    report.insert(report.end(), data.begin(), data.end());
    report.push_back(ReportChecksum(report));
    return report;
}

class EmulatedConverterTest : public ::testing::Test {
protected:
    // checked answers carry checksums and plain answers do not; each test gets fresh instances of
    // both.
    EmulatedConverter checked{"12345678", 0x1015, "РД-6 r1.004 12345678 PID=1015"};
    EmulatedConverter plain{"87654321", 0x0FFF, "РД-6 r1.002 87654321"};

    // The request is accepted first so that the fetch answers it; asked is the length the answer
    // is padded or cut to.
    static AnswerDelivery Exchange(EmulatedConverter& converter, const Bytes& request, std::size_t asked)
    {
        converter.AcceptRequest(Conn, request);
        return converter.ProduceAnswer(Conn, asked);
    }
};

TEST_F(EmulatedConverterTest, ReadOfSixteenBytesAtRZero)
{
    Bytes request = ReadRequest(0, 0x80, 16);
    ASSERT_EQ(request, (Bytes{0x00, 0x00, 0x00, 0x00, 0x80, 0x10, 0x8F}));
    checked.WriteMemory(0, 0, Bytes{1, 2, 3});

    AnswerDelivery answer = Exchange(checked, request, 19);

    // The answer is status, L, 16 data bytes (three written, the rest zero) and a checksum over L
    // and data only, which is why the status byte is skipped; 1 + 1 + 16 + 1 gives the 19 asked.
    Bytes expected = {0x00, 0x10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    expected.push_back(ReportChecksum(std::span(expected).subspan(1)));
    EXPECT_EQ(answer.bytes, expected);
    EXPECT_FALSE(answer.silent);
    EXPECT_EQ(answer.delayMs, 0u);
}

TEST_F(EmulatedConverterTest, WithoutChecksumModeAnswersCarryNone)
{
    EXPECT_FALSE(plain.ChecksumMode());
    // The mode is fixed at construction; an empty identification text with product id 0x1000 still
    // gives checksum mode.
    EXPECT_TRUE(EmulatedConverter("x", 0x1000, "").ChecksumMode());
    plain.WriteMemory(0, 4, Bytes{0xAB});
    EXPECT_EQ(Exchange(plain, ReadRequest(4, 0x80, 1), 3).bytes, (Bytes{0x00, 0x01, 0xAB}));
    // A write answer is the status and an L echoing the one byte written, with no data and, here,
    // no checksum.
    EXPECT_EQ(Exchange(plain, WriteRequest(4, 0x00, {0xCD}), 2).bytes, (Bytes{0x00, 0x01}));
}

// Each area through its read and write codes; an extra area uses its own code for both.
TEST_F(EmulatedConverterTest, WriteThenReadBackPerArea)
{
    struct Row {
        char letter;
        std::uint8_t readCode;
        std::uint8_t writeCode;
        AreaCode area;
    };
    // Each row writes three bytes at 0x1000 of its area, checks memory directly, then reads them
    // back through the read code; 6 asked bytes are status, L, three data bytes and the checksum,
    // so the data sits at 2..4.
    for (Row row : {Row{'R', 0x80, 0x00, 0}, Row{'F', 0x81, 0x01, 1}, Row{'I', 0x82, 0x02, 2},
                    Row{'P', 0x83, 0x03, 3}, Row{'D', 0x84, 0x04, 4}, Row{'y', 0x79, 0x79, 0x79}}) {
        SCOPED_TRACE(row.letter);
        const Bytes data = {row.writeCode, 0x5A, static_cast<std::uint8_t>(row.letter)};
        EXPECT_EQ(Exchange(checked, WriteRequest(0x1000, row.writeCode, data), 3).bytes[0], StatusDone);
        EXPECT_EQ(checked.ReadMemory(row.area, 0x1000, 3), data);
        AnswerDelivery answer = Exchange(checked, ReadRequest(0x1000, row.readCode, 3), 6);
        EXPECT_EQ(Bytes(answer.bytes.begin() + 2, answer.bytes.begin() + 5), data);
    }
    EXPECT_EQ(checked.ReadMemory(0x80, 0x1000, 3), Bytes(3, 0)) << "a read code is no write area";
}

TEST_F(EmulatedConverterTest, MemoryIsSparseAndWrapsAtFourGigabytes)
{
    EXPECT_EQ(checked.ReadMemory(2, 0x12345678, 4), Bytes(4, 0));
    // The four bytes land on 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1: the address wraps instead of
    // failing.
    checked.WriteMemory(2, 0xFFFFFFFE, Bytes{1, 2, 3, 4});
    EXPECT_EQ(checked.ReadMemory(2, 0xFFFFFFFE, 2), (Bytes{1, 2}));
    EXPECT_EQ(checked.ReadMemory(2, 0, 2), (Bytes{3, 4}));
    checked.WriteMemory(2, 4095, Bytes{9, 8});  // across a page boundary
    // Bytes 4094 and 4097 stay zero on either side of the two written.
    EXPECT_EQ(checked.ReadMemory(2, 4094, 4), (Bytes{0, 9, 8, 0}));
    EXPECT_EQ(checked.ReadMemory(1, 4095, 2), Bytes(2, 0)) << "areas are apart";
}

TEST_F(EmulatedConverterTest, BadRequestChecksumIsJournalledAndAnsweredStatusOne)
{
    Bytes request = WriteRequest(0, 0x00, {0x11});
    // Bumping the last byte breaks only the checksum, so the request still fits the write layout
    // and is rejected by the checksum check alone.
    ++request.back();
    AnswerDelivery answer = Exchange(checked, request, 3);
    EXPECT_EQ(answer.bytes[0], StatusBadRequest);
    EXPECT_EQ(checked.ReadMemory(0, 0, 1), Bytes{0}) << "not written";
    auto journal = checked.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].kind, RequestKind::Bad);
    EXPECT_EQ(journal[0].request, request);
    EXPECT_EQ(journal[0].answer, answer.bytes);
}

TEST_F(EmulatedConverterTest, RequestsThatFitNoLayoutAreBad)
{
    // The first request is too short for any layout; the second is a write that claims 5 data
    // bytes but carries 2 under a valid checksum.
    for (const Bytes& request : {Bytes{0x00, 0x80}, WithChecksum({0, 0, 0, 0, 0x00, 5, 1, 2})}) {
        EXPECT_EQ(Exchange(checked, request, 3).bytes[0], StatusBadRequest);
        EXPECT_EQ(checked.Journal().back().kind, RequestKind::Bad);
    }
}

TEST_F(EmulatedConverterTest, IdentifyAnswersTheTextInCp1251WithNulsKept)
{
    // The length constructor keeps the embedded NUL, where a plain literal would end at it.
    checked.SetIdText(std::string("РД-6\0r1.004 12345678", 20));
    const Bytes id = EncodeCp1251(checked.IdText());
    // Each of the four leading characters encodes to one byte, so the NUL sits at index 4.
    ASSERT_EQ(id[4], 0x00);

    AnswerDelivery answer = Exchange(checked, ReadRequest(0, IdentifyCommand, 0), 128);

    ASSERT_EQ(answer.bytes.size(), 128u);
    EXPECT_EQ(answer.bytes[0], StatusDone);
    // L counts the encoded bytes, NUL included, and the checksum after them covers L and the text
    // but not the status.
    ASSERT_EQ(answer.bytes[1], id.size());
    EXPECT_EQ(Bytes(answer.bytes.begin() + 2, answer.bytes.begin() + 2 + id.size()), id);
    const std::size_t at = id.size() + 2;
    EXPECT_EQ(answer.bytes[at], ReportChecksum(std::span(answer.bytes).subspan(1, at - 1)));
    EXPECT_EQ(checked.Journal().back().kind, RequestKind::Command);

    // Without checksum mode, the byte right after the text is padding up to the 128 asked.
    EXPECT_EQ(Exchange(plain, ReadRequest(0, IdentifyCommand, 0), 128).bytes[2 + plain.IdBytes().size()], 0)
        << "no checksum without checksum mode";
}

TEST_F(EmulatedConverterTest, IdentificationTooLongForTheReportIsCut)
{
    checked.SetIdText(std::string(200, 'x'));
    AnswerDelivery answer = Exchange(checked, ReadRequest(0, IdentifyCommand, 0), 128);
    // A 128-byte answer holds the status, L and the checksum, which leaves 125 bytes for text, so
    // 200 characters are cut to 125.
    EXPECT_EQ(answer.bytes[1], 125);
}

TEST_F(EmulatedConverterTest, CommandTableComesFirstAndAHandlerMayDecline)
{
    bool accept = false;
    // Returning nullopt declines, and the request then falls through to the ordinary area handling
    // for its code.
    checked.RegisterCommand(0x03, [&](const CommandCall& call) -> std::optional<CommandResult> {
        if (!accept)
            return std::nullopt;
        return CommandResult{StatusDone, Bytes{static_cast<std::uint8_t>(call.data.size()), call.data[0]}};
    });

    // When the handler declines, code 0x03 with data acts as a write of area P.
    Exchange(checked, WriteRequest(0, 0x03, {0x42}), 3);
    EXPECT_EQ(checked.ReadMemory(3, 0, 1), Bytes{0x42}) << "declined: a write of area P";
    EXPECT_EQ(checked.Journal().back().kind, RequestKind::Write);

    accept = true;
    AnswerDelivery answer = Exchange(checked, WriteRequest(0, 0x03, {0x43}), 128);
    EXPECT_EQ(checked.Journal().back().kind, RequestKind::Command);
    // The answer is status, L = 2 for the handler's two bytes, then 1 and 0x43; memory keeps 0x42
    // because the taken command writes nothing.
    EXPECT_EQ(Bytes(answer.bytes.begin(), answer.bytes.begin() + 4), (Bytes{0, 2, 1, 0x43}));
    EXPECT_EQ(checked.ReadMemory(3, 0, 1), Bytes{0x42});

    // Without a handler a data-less 0x83 is a read of area P.
    EXPECT_EQ(Exchange(checked, ReadRequest(0, 0x83, 0), 3).bytes.size(), 3u);
    EXPECT_EQ(checked.Journal().back().kind, RequestKind::Read);
}

TEST_F(EmulatedConverterTest, AnswerIsPaddedOrCutToTheLengthAsked)
{
    // The natural answer to a read of 2 is five bytes; asking 10 pads it and asking 3 cuts it.
    EXPECT_EQ(Exchange(checked, ReadRequest(0, 0x80, 2), 10).bytes.size(), 10u);
    EXPECT_EQ(Exchange(checked, ReadRequest(0, 0x80, 2), 3).bytes.size(), 3u);
}

TEST_F(EmulatedConverterTest, AFetchWithoutANewRequestRepeatsTheAnswer)
{
    // With no request accepted yet, the fetch yields zeros of the asked length.
    EXPECT_EQ(checked.ProduceAnswer(Conn, 4).bytes, Bytes(4, 0)) << "nothing asked yet";
    checked.ScriptFaults({Fault{FaultMode::Busy}});
    AnswerDelivery first = Exchange(checked, ReadRequest(0, 0x80, 1), 4);
    // A repeated fetch returns the busy answer byte for byte without taking another fault.
    EXPECT_EQ(checked.ProduceAnswer(Conn, 4).bytes, first.bytes);
    // The single scripted fault was used by the first answer, so this request is carried out.
    EXPECT_EQ(Exchange(checked, ReadRequest(0, 0x80, 1), 4).bytes[0], StatusDone);
}

// One fault per exchange: the script first, then the standing fault while its count lasts.
TEST_F(EmulatedConverterTest, FaultsAreConsumedOnePerAnswer)
{
    // The standing fault has value 2 and lasts two answers; the script is set afterwards but still
    // goes first.
    checked.SetFault(Fault{FaultMode::Refuse, 2}, 2);
    checked.ScriptFaults({Fault{FaultMode::BadChecksum}, Fault{FaultMode::Busy}, Fault{FaultMode::Good}});
    const Bytes request = ReadRequest(0, 0x80, 1);
    // A good answer to a one-byte read at 0 is status 0, L 1, data 0 and the checksum of L and the
    // data.
    const Bytes good = {0, 1, 0, ReportChecksum(Bytes{1, 0})};

    AnswerDelivery badsum = Exchange(checked, request, 4);
    EXPECT_EQ(badsum.bytes[3], static_cast<std::uint8_t>(good[3] + 1));
    EXPECT_EQ(Exchange(checked, request, 4).bytes[0], StatusBusy);
    EXPECT_EQ(Exchange(checked, request, 4).bytes, good);
    // Refuse puts its value, 2, in the status byte.
    EXPECT_EQ(Exchange(checked, request, 4).bytes[0], 2);
    EXPECT_EQ(Exchange(checked, request, 4).bytes[0], 2);
    EXPECT_EQ(Exchange(checked, request, 4).bytes, good);

    // Each journal entry holds the FaultText of the fault applied to its answer.
    std::vector<std::string> faults;
    for (const JournalEntry& entry : checked.Journal())
        faults.push_back(entry.fault);
    EXPECT_EQ(faults, (std::vector<std::string>{"badsum", "busy", "good", "refuse:2", "refuse:2", "good"}));
}

TEST_F(EmulatedConverterTest, BusyAndRefusedRequestsAreNotCarriedOut)
{
    for (FaultMode mode : {FaultMode::Busy, FaultMode::Refuse}) {
        checked.ScriptFaults({Fault{mode}});
        AnswerDelivery answer = Exchange(checked, WriteRequest(8, 0x00, {0x77}), 3);
        EXPECT_NE(answer.bytes[0], StatusDone);
        EXPECT_EQ(checked.ReadMemory(0, 8, 1), Bytes{0});
    }
    checked.ScriptFaults({Fault{FaultMode::Silent}});
    Exchange(checked, WriteRequest(8, 0x00, {0x77}), 3);
    // Silent only drops the answer; the write behind it still happens.
    EXPECT_EQ(checked.ReadMemory(0, 8, 1), Bytes{0x77}) << "a lost answer does not undo the write";
}

TEST_F(EmulatedConverterTest, FaultUntilClearedLastsUntilCleared)
{
    // A nullopt count means the fault has no limit.
    checked.SetFault(Fault{FaultMode::Busy}, std::nullopt);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Exchange(checked, ReadRequest(0, 0x80, 1), 4).bytes[0], StatusBusy);
    checked.ClearFaults();
    EXPECT_EQ(Exchange(checked, ReadRequest(0, 0x80, 1), 4).bytes[0], StatusDone);
}

// The same requests over USB reports and Ethernet packets meet the same trigger.
TEST_F(EmulatedConverterTest, TriggeredFaultIsTheSameOnUsbAndEthernet)
{
    constexpr AreaCode I = 2;
    struct Step {
        const char* what;
        bool read;
        AreaCode area;
        std::uint32_t address;
        std::uint8_t count;
        bool silent;
    };
    // A read of 0x40..0x4F stops just below 0x50, and a write or a read of another area does not
    // match; the read of 0x4F..0x50 fires the trigger, and from then on every answer is silent.
    const Step steps[] = {
        {"read below", true, I, 0x40, 0x10, false},     {"write covering", false, I, 0x50, 2, false},
        {"other area", true, 0, 0x50, 1, false},        {"read covering", true, I, 0x4F, 2, true},
        {"write after it", false, 0, 0, 1, true},
    };
    for (const bool usb : {true, false}) {
        SCOPED_TRACE(usb ? "USB" : "Ethernet");
        // A fresh converter for each transport, so the trigger has not fired when the Ethernet
        // pass begins.
        EmulatedConverter converter{"12345678", 0x1015, "РД-6 r1.004 12345678 PID=1015"};
        converter.SetFault(Fault{FaultMode::Silent}, std::nullopt, FaultTrigger{RequestKind::Read, I, 0x50});
        for (const Step& step : steps) {
            bool silent = false;
            if (usb) {
                const Bytes request = step.read ? ReadRequest(step.address, std::uint8_t(0x80 + step.area), step.count)
                                                : WriteRequest(step.address, step.area, Bytes(step.count, 0x5A));
                silent = Exchange(converter, request, 64).silent;
            } else {
                // The Ethernet layout is the address low byte first, the count, a zero, the code
                // (0x80 plus the area for reads, the area for writes), another zero, then any
                // write data, with no checksum.
                Bytes request = {std::uint8_t(step.address), std::uint8_t(step.address >> 8),
                                 std::uint8_t(step.address >> 16), std::uint8_t(step.address >> 24), step.count, 0,
                                 std::uint8_t((step.read ? 0x80 : 0x00) + step.area), 0};
                if (!step.read)
                    request.insert(request.end(), step.count, 0x5A);
                silent = converter.HandleEthernetRequest("127.0.0.1:5000", Conn, request).silent;
            }
            EXPECT_EQ(silent, step.silent) << step.what;
        }
    }
}

TEST_F(EmulatedConverterTest, FaultShapes)
{
    const Bytes read = ReadRequest(0, 0x80, 4);
    // A read of 4 has a full answer of 7 bytes: status, L, four data bytes and the checksum.
    checked.ScriptFaults({Fault{FaultMode::Short}, Fault{FaultMode::Short, 2}, Fault{FaultMode::Length, 9},
                          Fault{FaultMode::Silent}, Fault{FaultMode::Slow, 250}, Fault{FaultMode::Unplug},
                          Fault{FaultMode::Garbage}});
    // Short with no value leaves 6 of the 7 bytes; the next fault, Short 2, leaves 2.
    EXPECT_EQ(Exchange(checked, read, 7).bytes.size(), 6u);
    EXPECT_EQ(Exchange(checked, read, 7).bytes.size(), 2u);

    AnswerDelivery length = Exchange(checked, read, 7);
    EXPECT_EQ(length.bytes[1], 9);
    // The checksum covers the bytes as sent, L = 9 included, so the answer is self-consistent
    // except that L disagrees with the four data bytes.
    EXPECT_EQ(length.bytes[6], ReportChecksum(std::span(length.bytes).subspan(1, 5))) << "only L is wrong";

    EXPECT_TRUE(Exchange(checked, read, 7).silent);
    AnswerDelivery slow = Exchange(checked, read, 7);
    EXPECT_EQ(slow.delayMs, 250u);
    EXPECT_EQ(slow.bytes[0], StatusDone);
    EXPECT_TRUE(Exchange(checked, read, 7).unplug);

    // Garbage keeps the asked length, but its status byte is neither done nor busy.
    AnswerDelivery garbage = Exchange(checked, read, 7);
    ASSERT_EQ(garbage.bytes.size(), 7u);
    EXPECT_NE(garbage.bytes[0], StatusDone);
    EXPECT_NE(garbage.bytes[0], StatusBusy);
}

TEST_F(EmulatedConverterTest, CommandLengthFaultPastTheReport)
{
    checked.ScriptFaults({Fault{FaultMode::Length}});
    AnswerDelivery answer = Exchange(checked, ReadRequest(0, IdentifyCommand, 0), 128);
    // Length with no value sets L to 126, one more than the 125 bytes of text that fit, while the
    // answer stays 128 long.
    EXPECT_EQ(answer.bytes[1], 126);
    EXPECT_EQ(answer.bytes.size(), 128u);
}

TEST_F(EmulatedConverterTest, ClaimRefusalsAreCountedApart)
{
    checked.RefuseClaims(2);
    checked.SetFault(Fault{FaultMode::Busy}, 1);
    EXPECT_TRUE(checked.TakeClaimRefusal());
    EXPECT_TRUE(checked.TakeClaimRefusal());
    EXPECT_FALSE(checked.TakeClaimRefusal());
    // Taking claim refusals did not use up the standing Busy fault, which still meets this answer.
    EXPECT_EQ(Exchange(checked, ReadRequest(0, 0x80, 1), 4).bytes[0], StatusBusy);
}

TEST_F(EmulatedConverterTest, JournalRecordsWhoAskedAndWhoFetched)
{
    checked.AcceptRequest(1, ReadRequest(16, 0x81, 2));
    checked.AcceptRequest(2, WriteRequest(32, 0x02, {5, 6}));
    // The fetch on a third connection answers only the newest request, the one from connection 2.
    checked.ProduceAnswer(3, 3);

    auto journal = checked.Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].kind, RequestKind::Read);
    EXPECT_EQ(journal[0].fetchConnection, 0) << "overtaken before its fetch";
    EXPECT_TRUE(journal[0].answer.empty());
    EXPECT_EQ(journal[1].kind, RequestKind::Write);
    EXPECT_EQ(journal[1].connection, 2);
    EXPECT_EQ(journal[1].fetchConnection, 3);
    EXPECT_EQ(journal[1].address, 32u);
    EXPECT_EQ(journal[1].code, 0x02);
    EXPECT_EQ(journal[1].count, 2u);
    EXPECT_EQ(journal[1].data, (Bytes{5, 6}));
    EXPECT_EQ(journal[1].asked, 3u);
    EXPECT_EQ(journal[1].device, "12345678");

    checked.ClearJournal();
    EXPECT_TRUE(checked.Journal().empty());
    // Each converter keeps its own journal.
    EXPECT_TRUE(plain.Journal().empty());
}

TEST(Cp1251CodecTest, KnownCharacters)
{
    struct Row {
        const char* utf8;
        std::uint8_t byte;
    };
    for (Row row : {Row{"Р", 0xD0}, Row{"Д", 0xC4}, Row{"Ё", 0xA8}, Row{"ё", 0xB8}, Row{"№", 0xB9}, Row{"€", 0x88}}) {
        EXPECT_EQ(EncodeCp1251(row.utf8), Bytes{row.byte}) << row.utf8;
        EXPECT_EQ(DecodeCp1251(Bytes{row.byte}), row.utf8);
    }
    // 0x98 has no character in CP1251 and decodes to U+FFFD, the Unicode replacement character.
    EXPECT_EQ(DecodeCp1251(Bytes{0x98}), "\xEF\xBF\xBD");
    EXPECT_EQ(EncodeCp1251(std::string("a\0b", 3)), (Bytes{'a', 0, 'b'}));
}

TEST(Cp1251CodecTest, UnsendableTextIsRefused)
{
    EXPECT_THROW(EncodeCp1251("中"), std::invalid_argument);
    // A lone UTF-8 lead byte is incomplete input and is refused like an unmapped character.
    EXPECT_THROW(EncodeCp1251("\xD0"), std::invalid_argument);
    EXPECT_THROW(EmulatedConverter("k", 1, "中"), std::invalid_argument);
    EmulatedConverter converter("k", 1, "ok");
    EXPECT_THROW(converter.SetIdText("中"), std::invalid_argument);
    // A refused SetIdText leaves the earlier text in place.
    EXPECT_EQ(converter.IdText(), "ok");
}

}  // namespace
}  // namespace rd6emu

namespace rd6emu {
namespace {

TEST(ConverterJournalTest, KeepsTheNewestEntries)
{
    ConverterJournal journal;
    for (std::size_t i = 0; i <= ConverterJournal::MaxEntries; ++i)
        journal.Add(JournalEntry{});
    std::vector<JournalEntry> entries = journal.Entries();
    ASSERT_EQ(entries.size(), ConverterJournal::MaxEntries);
    // Sequence numbers start at 1, so once the oldest entry is pushed out, the first kept is 2,
    // Find(1) is null and MaxEntries + 1 is still found.
    EXPECT_EQ(entries.front().sequence, 2u);
    EXPECT_EQ(journal.Find(1), nullptr);
    EXPECT_NE(journal.Find(ConverterJournal::MaxEntries + 1), nullptr);
}

}  // namespace
}  // namespace rd6emu
