// The converter scheme built into the program against an emulated converter: every variable
// shows what the exchange library decodes from the same configuration image, and writing back
// values nobody edited leaves the image as it was. Each test program runs these against its
// own way to the converter (MakeDeviceSide).
#include "DeviceSide.h"

#include "CMSchemeUnit.h"
#include "ConfigurationImage.h"
#include "EmbeddedResourcesUnit.h"
#include "ExchangeCacheUnit.h"
#include "TRD6ConfigUnit.h"
#include "VariableBlobUnit.h"
#include "VariableIPUnit.h"
#include "VariableIntegerUnit.h"
#include "VariableListUnit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t CMACAddress = 0x1C;
constexpr uint32_t CMACSize = 3;

// The number a variable holds as the device stores it: an IP address as its 32-bit value, the
// MAC tail as its three bytes little-endian, a list as its raw number, an integer as its raw
// bytes unsigned (the scheme's integers keep the default Signed=1, so a delimiter byte from
// 0x80 on reads as a negative number; the bytes are what the image holds).
int64_t DeviceNumber(const TVariable& aVariable)
{
    if (const auto* integer = dynamic_cast<const TVariableInteger*>(&aVariable))
        return int64_t(uint64_t(integer->FRawValue) & ((uint64_t(1) << (8 * integer->FSize)) - 1));
    if (const auto* ip = dynamic_cast<const TVariableIP*>(&aVariable))
        return ip->FValue;
    if (const auto* blob = dynamic_cast<const TVariableBlob*>(&aVariable)) {
        int64_t value = 0;
        for (size_t i = blob->FValues.size(); i-- > 0;)
            value = (value << 8) | blob->FValues[i];
        return value;
    }
    if (const auto* list = dynamic_cast<const TVariableList*>(&aVariable))
        return list->FValue;
    return aVariable.AsInt64();
}

// What each grid row (1-based, separators counted) holds, as the decoded image says.
struct TField {
    int Row;
    std::function<int64_t(const TRD6Config&)> Value;
};

const std::vector<TField>& Fields()
{
    static const std::vector<TField> fields = {
        {2, [](const TRD6Config& c) { return int64_t(c.IP); }},
        {3, [](const TRD6Config& c) { return int64_t(c.Mask); }},
        {4, [](const TRD6Config& c) { return int64_t(c.Gate); }},
        {5, [](const TRD6Config& c) { return int64_t(c.MAC[0] | c.MAC[1] << 8 | c.MAC[2] << 16); }},
        {6, [](const TRD6Config& c) { return int64_t(c.DHCP); }},
        {8, [](const TRD6Config& c) { return int64_t(c.RS232BufferSize); }},
        {9, [](const TRD6Config& c) { return int64_t(c.RS232TxTimeout); }},
        {10, [](const TRD6Config& c) { return int64_t(c.RS232Delimiter1Use); }},
        {11, [](const TRD6Config& c) { return int64_t(c.RS232Delimiter1); }},
        {12, [](const TRD6Config& c) { return int64_t(c.RS232Delimiter2Use); }},
        {13, [](const TRD6Config& c) { return int64_t(c.RS232Delimiter2); }},
        {14, [](const TRD6Config& c) { return int64_t(c.RS232Speed); }},
        {15, [](const TRD6Config& c) { return int64_t(c.RS232Parity); }},
        {16, [](const TRD6Config& c) { return int64_t(c.RS232Stop); }},
        {17, [](const TRD6Config& c) { return int64_t(c.RS232FlowControl); }},
        {19, [](const TRD6Config& c) { return int64_t(c.RS485BufferSize); }},
        {20, [](const TRD6Config& c) { return int64_t(c.RS485TxTimeout); }},
        {21, [](const TRD6Config& c) { return int64_t(c.RS485Delimiter1Use); }},
        {22, [](const TRD6Config& c) { return int64_t(c.RS485Delimiter1); }},
        {23, [](const TRD6Config& c) { return int64_t(c.RS485Delimiter2Use); }},
        {24, [](const TRD6Config& c) { return int64_t(c.RS485Delimiter2); }},
        {25, [](const TRD6Config& c) { return int64_t(c.RS485Speed); }},
        {26, [](const TRD6Config& c) { return int64_t(c.RS485Parity); }},
        {27, [](const TRD6Config& c) { return int64_t(c.RS485Stop); }},
    };
    return fields;
}

// A second image, every field other than the emulator's own and the line delimiters switched
// the other way round.
std::vector<uint8_t> PackedImage()
{
    TRD6Config config;
    config.FSerialNumber = {'8', '7', '6', '5', '4', '3', '2', '1'};
    config.IP = 0x0A000007;    // 10.0.0.7
    config.Mask = 0xFFFF0000;  // 255.255.0.0
    config.Gate = 0x0A000001;
    config.MAC = {0xCE, 0xCA, 0x23};
    config.DHCP = 0;
    config.RS232BufferSize = 4096;
    config.RS232TxTimeout = 100;
    config.RS232Speed = 230400;
    config.RS232Parity = 4;
    config.RS232Stop = 0;
    config.RS232FlowControl = 2;
    config.RS232Delimiter1Use = 0;
    config.RS232Delimiter1 = 0x7E;
    config.RS232Delimiter2Use = 1;
    config.RS232Delimiter2 = 0xFF;
    config.RS485BufferSize = 256;
    config.RS485TxTimeout = 7;
    config.RS485Speed = 600;
    config.RS485Parity = 3;
    config.RS485Stop = 1;
    config.RS485Delimiter1Use = 1;
    config.RS485Delimiter1 = 0x11;
    config.RS485Delimiter2Use = 0;
    config.RS485Delimiter2 = 0x22;
    std::vector<uint8_t> image(CRD6ConfigImageSize);
    config.Pack(std::span<uint8_t, CRD6ConfigImageSize>(image.data(), image.size()));
    return image;
}

class EmbeddedSchemeDeviceTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        Side = MakeDeviceSide();
        Link = Side->Link();
        Image = GetParam() ? PackedImage()
                           : std::vector<uint8_t>(rd6emu::DefaultConfigurationImage.begin(),
                                                  rd6emu::DefaultConfigurationImage.end());
        Side->WriteArea("I", 0, Image);
        // The first exchange of a USB converter identifies it; keep that out of the requests.
        std::vector<uint8_t> byte(1);
        ASSERT_TRUE(ReadDeviceMemory(Link, 'I', 0, byte, 64));
        const auto bytes = FindEmbeddedResource(CRD6SchemeResourceName);
        ASSERT_TRUE(bytes.has_value());
        Scheme = TCMScheme::FromResource(*bytes);
        Side->ClearRequests();
    }

    TVariable& Row(int aRow) { return *Scheme->FListElements.at(aRow - 1).Variable; }

    std::unique_ptr<TDeviceSide> Side;
    TExchangeInterface Link;
    std::vector<uint8_t> Image;
    std::unique_ptr<TCMScheme> Scheme;
};

TEST_P(EmbeddedSchemeDeviceTest, EveryVariableShowsWhatTheImageHolds)
{
    TRD6Config config;
    ASSERT_TRUE(ReadRD6Config(Link, config));
    for (const auto& variable : Scheme->FVariables)
        ASSERT_TRUE(variable->ReadFromDevice(Link)) << variable->FName;
    ASSERT_TRUE(Scheme->FTechNumber->ReadFromDevice(Link));
    EXPECT_EQ(Scheme->FTechNumber->AsString(), SerialNumberToString(config.FSerialNumber));
    for (const TField& field : Fields()) {
        const TVariable& variable = Row(field.Row);
        EXPECT_EQ(DeviceNumber(variable), field.Value(config)) << "row " << field.Row << " " << variable.FName;
        EXPECT_TRUE(variable.IsCorrect()) << "row " << field.Row << " " << variable.FName;
    }
    EXPECT_EQ(Fields().size(), Scheme->FVariables.size());
}

TEST_P(EmbeddedSchemeDeviceTest, WritingUneditedValuesLeavesTheImageAsItWas)
{
    for (const auto& variable : Scheme->FVariables)
        ASSERT_TRUE(variable->ReadFromDevice(Link)) << variable->FName;
    Side->ClearRequests();
    size_t written = 0;
    for (const auto& variable : Scheme->FVariables) {
        if (!variable->IsWritable())
            continue;
        TLogStrings log;
        EXPECT_TRUE(variable->WriteToDevice(Link, &log)) << variable->FName;
        ++written;
    }
    // The MAC tail is factory-only; the delimiters whose switch is off are greyed.
    size_t expected = Scheme->FVariables.size() - 1;
    for (const int row : {11, 13, 22, 24})
        expected -= Row(row).CheckCondition() ? 0 : 1;
    EXPECT_EQ(written, expected);
    EXPECT_EQ(Side->ReadArea("I", 0, Image.size()), Image);
    bool anyWrite = false;
    for (const TDeviceRequest& request : Side->Requests()) {
        if (request.Kind != "write")
            continue;
        anyWrite = true;
        const size_t count = std::max(request.Count, request.Data.size());
        EXPECT_FALSE(request.Address < CMACAddress + CMACSize && request.Address + count > CMACAddress)
            << "a write at " << request.Address << " of " << count << " bytes reaches the MAC tail";
    }
    EXPECT_TRUE(anyWrite);
}

// The RS-232 line word holds the switch of delimiter 1: turning it off greys row 11 only.
TEST_P(EmbeddedSchemeDeviceTest, TheDelimiterSwitchGreysOnlyItsDelimiter)
{
    for (const auto& variable : Scheme->FVariables)
        ASSERT_TRUE(variable->ReadFromDevice(Link)) << variable->FName;
    auto& delimiterSwitch = dynamic_cast<TVariableList&>(Row(10));
    std::vector<bool> before;
    for (const auto& element : Scheme->FListElements)
        before.push_back(element.Variable != nullptr && element.Variable->IsWritable());
    delimiterSwitch.FValue = 1 - delimiterSwitch.FValue;
    for (size_t i = 0; i < before.size(); ++i) {
        const TVariable* variable = Scheme->FListElements[i].Variable;
        const bool writable = variable != nullptr && variable->IsWritable();
        EXPECT_EQ(writable != before[i], i + 1 == 11) << "row " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, EmbeddedSchemeDeviceTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& aInfo) {
                             return aInfo.param ? "PackedImage" : "EmulatorImage";
                         });

} // namespace
