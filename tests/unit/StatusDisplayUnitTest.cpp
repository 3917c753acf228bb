/*
 * These tests check how relay status snapshots and port records become the fixed-width text of a
 * status screen. A helper builds snapshots with only the handle, the three flags and the count
 * set. The cases then check the connection word, whole rows with and without a snapshot, how a
 * column widens and how device text is cleaned up, and the ANSI sequences that wrap the header and
 * rows.
 */
#include "StatusDisplayUnit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Only these five fields are set here; tests that need a serial number or line settings fill
// RD6Config afterwards.
TRD6StatusSnapshot Served(int32_t aCNCHandle, bool aOpen, bool aData, bool aInfo, int32_t aCount)
{
    TRD6StatusSnapshot status;
    status.CNCHandle = aCNCHandle;
    status.VCPOpenByUser = aOpen;
    status.DataConnected = aData;
    status.InfoConnected = aInfo;
    status.RD6Count = aCount;
    return status;
}

TEST(StatusRowTest, TellsTheConnectionFromTheRelayFlags)
{
    struct TCase {
        TRD6StatusSnapshot Status;
        std::string Expected;
    };
    // A handle of -1 gives an empty word whatever the flags. An open port reads "opened", or
    // "disconn" without the data link. A closed port reads "busy" when RD6Count is non-zero (2 and
    // -5 alike) and "ready" at 0, even with the data flag off, as the row test shows. With the
    // info flag off the word is "unknown".
    const TCase cases[] = {
        {Served(-1, true, true, true, 0), ""},
        {Served(7, true, true, true, 3), "opened"},
        {Served(7, true, false, true, 0), "disconn"},
        {Served(7, false, true, true, 0), "ready"},
        {Served(7, false, false, true, 2), "busy"},
        {Served(7, false, false, true, -5), "busy"},
        {Served(7, false, true, false, 0), "unknown"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ConnectionText(c.Status), c.Expected);
}

class StatusRowItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is 14 characters, so the rows below pad it with 10 blanks to fill the 24-wide
        // LOCAL column.
        Item.RD6Settings.VCP = "/dev/rd6/ttyS1";
        Item.RD6Settings.RD6Interface = 0;
        Item.RD6Settings.ExchangeInterface.FInterface = CExchangeInterfaceUSB;
        Item.RD6Settings.ExchangeInterface.FTechNumber = "12345678";
    }
    void SetSerialNumber(TRD6StatusSnapshot& aStatus, const char (&aBytes)[9])
    {
        // Copies exactly 8 bytes and drops the literal's terminating zero, so the serial field
        // holds no terminator of its own.
        std::memcpy(aStatus.RD6Config.FSerialNumber.data(), aBytes, 8);
    }

    TRD6Item Item;
};

TEST_F(StatusRowItemTest, FormatsEachKindOfRow)
{
    EXPECT_EQ(FormatStatusHeader(),
              "CONN   |PORT|LOCAL                   |RD6     |COMMUNICATION           |INTERFACE");
    // With no snapshot the CONN, PORT and RD6 columns stay blank, and the interface column only
    // names the line: RD6Interface 0 is RS-232.
    EXPECT_EQ(FormatStatusRow(Item, std::nullopt),
              "       |    |/dev/rd6/ttyS1          |        |usb: 12345678           |RS-232");

    TRD6StatusSnapshot ready = Served(5, false, false, true, 0);
    SetSerialNumber(ready, "12345678");
    ready.RD6Config.RS232Speed = 9600;
    // Handle 5 gives "ok" in the port column. The line details show speed 9600, and the line codes
    // left at 0 read as none, 1 stop bit and flow off.
    EXPECT_EQ(FormatStatusRow(Item, ready),
              "ready  |ok  |/dev/rd6/ttyS1          |12345678|usb: 12345678           |RS-232 (9600, none, 1, off)");

    const TRD6StatusSnapshot noTerminal = Served(-1, false, false, false, 0);
    // Handle -1 shows "err", a blank connection word and no line details, even though a snapshot
    // is given.
    EXPECT_EQ(FormatStatusRow(Item, noTerminal),
              "       |err |/dev/rd6/ttyS1          |        |usb: 12345678           |RS-232");
}

TEST_F(StatusRowItemTest, WidensForLongTextAndKeepsDeviceTextPrintable)
{
    Item.RD6Settings.VCP = "/dev/rd6/a-port-path-longer-than-24";
    Item.RD6Settings.ExchangeInterface.FInterface = CExchangeInterfaceEthernetUDP;
    Item.RD6Settings.ExchangeInterface.FIPAddress = "127.0.0.2";
    Item.RD6Settings.RD6Interface = 1;
    TRD6StatusSnapshot status = Served(5, true, true, true, 0);
    SetSerialNumber(status, "\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7");  // АБВГДЕЖЗ: 8 characters, 16 bytes
    status.RD6Config.RS485Speed = 19200;
    status.RD6Config.RS485Parity = 9;
    // The long port path is not cut; its column grows and pushes the rest to the right, while the
    // serial number fills its 8-wide column with no padding. RD6Interface 1 is RS-485, and parity
    // code 9 has no name, so it shows as "?9".
    EXPECT_EQ(FormatStatusRow(Item, status),
              "opened |ok  |/dev/rd6/a-port-path-longer-than-24|АБВГДЕЖЗ|eth: 127.0.0.2          |"
              "RS-485 (19200, ?9, 1)");

    SetSerialNumber(status, "12\x1B[2J\x98" "8");
    // As the expected text shows, the escape byte becomes a blank and the lone high byte becomes
    // '?', so the row carries no raw control bytes.
    EXPECT_NE(FormatStatusRow(Item, status).find("|12 [2J?8|eth: "), std::string::npos);
}

TEST(StatusScreenTest, DrawsTheWholeScreenWithFixedSequences)
{
    const std::string header = "CONN   |PORT|LOCAL                   |RD6     |COMMUNICATION           |INTERFACE\n";
    // The screen starts with clear, cursor-home, reset and bold before the header. Each row then
    // gets its own reset and a newline, and an absent row leaves an empty line.
    EXPECT_EQ(FormatStatusScreen({}), "\x1b[2J\x1b[0;0H\x1b[0m\x1b[1m" + header);
    EXPECT_EQ(FormatStatusScreen({std::string("row one"), std::nullopt, std::string("row three")}),
              "\x1b[2J\x1b[0;0H\x1b[0m\x1b[1m" + header + "\x1b[0mrow one\n\x1b[0m\n\x1b[0mrow three\n");
}

} // namespace
