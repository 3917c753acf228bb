// Descriptors in area D of a converter that rd6emu serves over USB without its data tunnel, so
// that a write to D:0 lands in memory. The test program runs under rd6emu.
#include "DescriptorTestSupport.h"
#include "SchemeTestVariables.h"

#include "BytesRecordHelperUnit.h"
#include "CMSchemeUnit.h"
#include "DescriptorUnit.h"
#include "EmulatorControlClient.h"
#include "ExceptionUnit.h"
#include "ExchangeContextUnit.h"
#include "ExchangeUSBLinuxUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The technical number picks the emulated converter in every emulator control call and is also the
// link's FTechNumber, so both sides name the same device.
constexpr const char* CKey = "12345678";
// The journal code of a memory write to area D; the round-trip test checks every request against
// it.
constexpr uint8_t CUSBWriteCodeD = 0x04;
// The identification command that the first USB exchange sends. Requests() drops it so the tests
// count only descriptor traffic.
constexpr uint8_t CIdentifyCommand = 0x8F;

const std::string CScheme =
    "[TechNumber]\nName=Технологический номер\nMemory=R\nAddr=$10\nSize=8\n"
    "[Variable]\nType=list\nName=Авария\nMemory=R\nAddr=$20\nSize=1\n"
    "[Variable]\nType=float\nName=Температура, °C\nMemory=R\nAddr=$24\nSize=4\n"
    "[Descriptor\\Device]\nError=Авария\n"
    "[Descriptor\\Channel]\n[Descriptor\\Channel\\Parameter]\nValue=Температура, °C\n";

class DescriptorUsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts with no scripted faults, the first 16 bytes of D zeroed and an empty
        // journal, so nothing from an earlier test can be read back or counted.
        FEmulator.ClearFaults(CKey);
        FEmulator.WriteMemory(CKey, "D", 0, std::vector<uint8_t>(16, 0));
        FEmulator.ClearJournal(CKey);
        FLink.FInterface = CExchangeInterfaceUSB;
        FLink.FTechNumber = CKey;
    }

    // Memory requests since the last clear, identification left out.
    std::vector<rd6emu::EmulatorJournalEntry> Requests()
    {
        std::vector<rd6emu::EmulatorJournalEntry> requests;
        for (const auto& entry : FEmulator.Journal(CKey)) {
            if (!(entry.kind == "command" && entry.code == CIdentifyCommand))
                requests.push_back(entry);
        }
        return requests;
    }

    // The transport tries a refused report again, CUSBAttempts times in all.
    static std::string Refusal()
    {
        std::string script = "refuse";
        // With CUSBAttempts at 3 the loop adds two more entries, giving "refuse,refuse,refuse",
        // which is enough to make every retry of one exchange fail.
        for (int attempt = 1; attempt < CUSBAttempts; ++attempt)
            script += ",refuse";
        return script;
    }

    TExchangeContext FContext;
    rd6emu::EmulatorControlClient FEmulator;
    TExchangeInterface FLink;
};

TEST_F(DescriptorUsbTest, WrittenDescriptorLandsInAreaDAndReadsBack)
{
    auto scheme = LoadTestScheme(CScheme);
    const TDescriptorInConfig& config = *scheme->FDescriptorInConfig;
    // The whole area image, header then compressed block. The log line, the stored memory and the
    // concatenated writes are all compared with it.
    const std::vector<uint8_t> area = config.GetAreaBytes();

    TLogStrings log;
    ASSERT_TRUE(config.WriteToDevice(FLink, &log));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Дескриптор в конфигураторе @ D:0x0 (" + std::to_string(area.size()) + ") = {" +
                          TBytesRecordHelper::ToHexString(area, " ") + "} -> OK");

    const std::vector<uint8_t> stored = FEmulator.ReadMemory(CKey, "D", 0, area.size());
    // Only the first four header bytes are pinned literally. The next check compares the rest with
    // the area as a whole.
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 4), (std::vector<uint8_t> {0x51, 0x4B, 0x01, 0x00}));
    EXPECT_EQ(stored, area);
    std::string json;
    std::string error;
    // The compressed block starts right after the CDescriptorHeaderSize header bytes.
    ASSERT_TRUE(DecodeDescriptorBlock(std::span(stored).subspan(CDescriptorHeaderSize), json, error)) << error;
    EXPECT_EQ(json, config.GetCompactJSON());

    // Only memory writes of area D went out, together the area's bytes.
    std::vector<uint8_t> written;
    for (const auto& request : Requests()) {
        EXPECT_EQ(request.kind, "write");
        EXPECT_EQ(request.code, CUSBWriteCodeD);
        // Each write must start where the previous one ended, so the writes run contiguously from
        // D:0 with no gap or overlap.
        EXPECT_EQ(request.address, written.size());
        written.insert(written.end(), request.data.begin(), request.data.end());
    }
    EXPECT_EQ(written, area);

    TDescriptorInDevice& device = *scheme->FDescriptorInDevice;
    ASSERT_TRUE(device.ReadFromDevice(FLink));
    EXPECT_EQ(device.GetDescriptorVersion(), "1.0");
    EXPECT_TRUE(device.DescriptorValid());
    EXPECT_EQ(device.GetCompactJSON(), config.GetCompactJSON());
}

TEST_F(DescriptorUsbTest, RefusedWriteIsLoggedAsFailure)
{
    auto scheme = LoadTestScheme(CScheme);
    // The first exchange of the write fails on every attempt.
    FEmulator.Script(CKey, Refusal());
    TLogStrings log;
    EXPECT_FALSE(scheme->FDescriptorInConfig->WriteToDevice(FLink, &log));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].ends_with("} -> ошибка!")) << log[0];
}

TEST_F(DescriptorUsbTest, HostileAreaDNeverLeavesHalfNewState)
{
    const std::string previous = "{\"old\":1}";
    // A valid area whose header carries version 9.9, so only the changed magic can make it
    // unusable.
    std::vector<uint8_t> foreign = DescriptorArea(DescriptorBlock("{}"), 9, 9);
    foreign[0] = 'X';
    foreign[1] = 'X';
    // Three bytes cannot be whole two-byte UTF-16LE units.
    std::vector<uint8_t> oddLength = {'{', 0, '}'};
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Area;
        std::string Faults;
        bool Result;
        std::string Version;
        std::string Json;  // of the object afterwards
        bool Exists;
        std::string Error;
    };
    // Failures of magic or transport return false and keep the previous version 1.0 and JSON.
    // Decode failures return true, take the header's version and leave the JSON empty with an
    // error. An empty block gives no descriptor and no error.
    const TCase cases[] = {
        {"foreign magic", foreign, "", false, "1.0", previous, true, ""},
        {"bad zlib", DescriptorArea(std::vector<uint8_t>(40, 0x5A), 2, 0), "", true, "2.0", "", true,
         "Сжатый блок дескриптора повреждён"},
        {"bomb", DescriptorArea(CompressDescriptorText(std::vector<uint8_t>(4 << 20, 0)), 2, 1), "", true, "2.1", "",
         true, "Текст дескриптора длиннее 1048576 байт"},
        {"odd length", DescriptorArea(CompressDescriptorText(oddLength), 2, 2), "", true, "2.2", "", true,
         "Текст дескриптора нечётной длины"},
        {"refused header read", DescriptorArea(DescriptorBlock("{}"), 5, 5), Refusal(), false, "1.0", previous, true,
         ""},
        {"refused block read", DescriptorArea(DescriptorBlock("{}"), 5, 5), "good," + Refusal(), false, "1.0",
         previous, true, ""},
        {"no bytes", DescriptorArea({}, 3, 1), "", true, "3.1", "", false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDescriptorInDevice device;
        device.Assign(1, 0, DescriptorBlock(previous));
        FEmulator.WriteMemory(CKey, "D", 0, c.Area);
        if (!c.Faults.empty())
            FEmulator.Script(CKey, c.Faults);
        EXPECT_EQ(device.ReadFromDevice(FLink), c.Result);
        // Faults are cleared right after the read, so unused script entries cannot refuse the next
        // case's memory setup or read.
        FEmulator.ClearFaults(CKey);
        EXPECT_EQ(device.GetDescriptorVersion(), c.Version);
        EXPECT_EQ(device.GetCompactJSON(), c.Json);
        EXPECT_EQ(device.DescriptorExists(), c.Exists);
        EXPECT_EQ(device.DescriptorValid(), !c.Json.empty());
        EXPECT_EQ(device.GetDecodeError(), c.Error);
    }
}

TEST_F(DescriptorUsbTest, DescriptorPastOneMemoryCallIsRefusedWithoutTraffic)
{
    TDescriptorInConfig config;
    // A descriptor too large for one memory call must throw before any request goes out and before
    // any log line is written.
    config.FDescriptors.push_back(std::make_unique<TTestTextDescriptor>(150000));
    TLogStrings log;
    EXPECT_THROW(config.WriteToDevice(FLink, &log), Exception);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(Requests().empty());
}

} // namespace
