// Each variable type against a converter emulated in this process over UDP on the test's own
// loopback address: bytes put in area I are read, shown, edited and written back, with the
// memory and the write log checked; an unedited value leaves the memory as it was.
#include "VariableIntegerUnit.h"
#include "VariableSingleUnit.h"
#include "VariableStringUnit.h"

#include "EmulatedConverter.h"
#include "EthernetPacket.h"
#include "ExceptionUnit.h"
#include "ExchangeContextUnit.h"
#include "NetTestSupport.h"
#include "PlainMemIniFiles.h"
#include "UdpWayIn.h"
#include "VariableRegistryUnit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// Each float is copied byte for byte in host order. On a little-endian host 1.5f gives 00 00 C0
// 3F, the bytes shown in the float-array log.
TBytes FloatBytes(std::initializer_list<float> aValues)
{
    TBytes bytes;
    for (const float value : aValues) {
        uint8_t raw[4];
        std::memcpy(raw, &value, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    return bytes;
}

class VariableTypesUdpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Link.FInterface = CExchangeInterfaceEthernetUDP;
        Link.FIPAddress = TestAddress("types");
        Link.FUDPPort = rd6emu::EthernetUdpPort;
        Converter = std::make_shared<rd6emu::EmulatedConverter>("12345678", 0x1015, "РД-6 r1.004 12345678");
        // The way in is set up after Link, so its single endpoint uses the same address that Link
        // carries.
        Udp = std::make_unique<rd6emu::UdpWayIn>(std::vector<rd6emu::UdpEndpoint>{{Link.FIPAddress, Converter}},
                                                 rd6emu::EthernetUdpPort, false);
    }

    // A variable of the standard registry from its section's keys; Memory is area I.
    static std::unique_ptr<TVariable> Load(const std::string& aType, const std::string& aKeys)
    {
        const std::string text = "[Variable]\nType=" + aType + "\nMemory=I\n" + aKeys;
        TPlainMemIniFile ini(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        auto variable = StandardVariableRegistry().Create(aType, nullptr);
        // LoadScheme reads the section, then Default() sets the value from the loaded keys before
        // any read.
        variable->LoadScheme(ini, "Variable");
        variable->Default();
        return variable;
    }

    void Put(uint32_t aAddress, const TBytes& aBytes)
    {
        Converter->WriteMemory(rd6emu::ParseArea("I"), aAddress, aBytes);
    }

    TBytes Memory(uint32_t aAddress, size_t aCount)
    {
        return Converter->ReadMemory(rd6emu::ParseArea("I"), aAddress, aCount);
    }

    // Writes the variable and gives its one log line.
    std::string Write(TVariable& aVariable)
    {
        TLogStrings log;
        // EXPECT rather than ASSERT, so a wrong line count still returns, giving an empty string
        // instead of indexing an empty log.
        EXPECT_TRUE(aVariable.WriteToDevice(Link, &log));
        EXPECT_EQ(log.size(), 1u);
        return log.empty() ? std::string() : log[0];
    }

    TExchangeContext Context;
    TExchangeInterface Link;
    std::shared_ptr<rd6emu::EmulatedConverter> Converter;
    std::unique_ptr<rd6emu::UdpWayIn> Udp;
};

TEST_F(VariableTypesUdpTest, ATextIsReadEditedAndWritten)
{
    // The expected string shows the first six bytes as Cyrillic text, the 0x00 kept as a
    // character, and 0x98 shown as the replacement character EF BF BD.
    const TBytes device = {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2, 0x00, 0x98};
    Put(0x10, device);
    auto variable = Load("string", "Name=Текст\nAddr=$10\nSize=8\nBytesPerChar=1\n");
    ASSERT_TRUE(variable->ReadFromDevice(Link));
    EXPECT_EQ(variable->AsString(), std::string("Привет\0\xEF\xBF\xBD", 16));
    Write(*variable);
    // Writing the unedited value puts back the very bytes that were read, the 0x98 included.
    EXPECT_EQ(Memory(0x10, 8), device);
    dynamic_cast<TVariableString&>(*variable).FValue = "Мир";
    // The three letters take one byte each, and the rest of the 8 bytes is filled with zeros.
    EXPECT_EQ(Write(*variable), "Текст @ I:0x10 (8) = Мир {CC E8 F0 00 00 00 00 00} -> OK");
    EXPECT_EQ(Memory(0x10, 8), (TBytes{0xCC, 0xE8, 0xF0, 0, 0, 0, 0, 0}));
}

TEST_F(VariableTypesUdpTest, ABitFieldKeepsItsNeighbours)
{
    // FF 5A is the word 0x5AFF, whose bits 4..6 hold 7. Writing 2 clears the mask 0x70 and sets 2
    // << 4: (0xFF & ~0x70) | 0x20 = 0xAF, so the bytes become AF 5A.
    Put(0x20, {0xFF, 0x5A});
    auto variable = Load("integer", "Name=Поле\nAddr=$20\nSize=2\nFirstBit=4\nLastBit=6\n");
    ASSERT_TRUE(variable->ReadFromDevice(Link));
    EXPECT_EQ(variable->AsString(), "7");
    dynamic_cast<TVariableInteger&>(*variable).ConvertToRawValue(2);
    EXPECT_EQ(Write(*variable), "Поле @ I:0x20 (2) = 2 {AF 5A} -> OK");
    EXPECT_EQ(Memory(0x20, 2), (TBytes{0xAF, 0x5A}));
}

TEST_F(VariableTypesUdpTest, AnUnsignedCountShowsAllItsDigits)
{
    // Read as unsigned, 00 00 00 80 is 0x80000000 = 2147483648, not a negative number, and
    // 4294967295 fills all four bytes with FF.
    Put(0x24, {0x00, 0x00, 0x00, 0x80});
    auto variable = Load("integer", "Name=Счётчик\nAddr=$24\nSize=4\nSigned=0\n");
    ASSERT_TRUE(variable->ReadFromDevice(Link));
    EXPECT_EQ(variable->AsString(), "2147483648");
    dynamic_cast<TVariableInteger&>(*variable).ConvertToRawValue(4294967295LL);
    EXPECT_EQ(Write(*variable), "Счётчик @ I:0x24 (4) = 4294967295 {FF FF FF FF} -> OK");
    EXPECT_EQ(Memory(0x24, 4), (TBytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(VariableTypesUdpTest, AnUneditedScaledFloatStaysAndAnEditedOneLands)
{
    const TBytes device = {0x01, 0x00, 0x80, 0x3F};  // 1 + 2^-23: drifts if scaled back
    Put(0x30, device);
    // With K=0.1 and B=-40, the raw value 1.0000001 shows as -39.90 to two decimals. Converting
    // -39.90 back would not give the same bits, so the unedited write must send the bytes as read.
    auto variable = Load("float", "Name=Температура\nAddr=$30\nSize=4\nKCoefficient=0.1\nBCoefficient=-40\nDecimal=2\n");
    ASSERT_TRUE(variable->ReadFromDevice(Link));
    EXPECT_EQ(variable->AsString(), "-39.90");
    EXPECT_EQ(Write(*variable), "Температура @ I:0x30 (4) = -39.90 {01 00 80 3F} -> OK");
    EXPECT_EQ(Memory(0x30, 4), device);
    // An edited 25.5 goes back through the scaling: (25.5 + 40) / 0.1 = 655, whose float bytes are
    // 00 C0 23 44.
    dynamic_cast<TVariableSingle&>(*variable).FValue = 25.5f;
    EXPECT_EQ(Write(*variable), "Температура @ I:0x30 (4) = 25.50 {00 C0 23 44} -> OK");
    EXPECT_EQ(Memory(0x30, 4), FloatBytes({655.0f}));
}

TEST_F(VariableTypesUdpTest, AFloatArrayIsReadEditedAndWritten)
{
    Put(0x40, FloatBytes({1.5f, -0.25f}));
    // Size=8 holds two floats, and Default0 and Default1 give each element its default.
    auto variable = Load("floatarray", "Name=Коэффициенты\nAddr=$40\nSize=8\nDefault0=1\nDefault1=0\nDecimal=2\n");
    ASSERT_TRUE(variable->ReadFromDevice(Link));
    EXPECT_EQ(variable->AsString(), "1.50 | -0.25");
    dynamic_cast<TVariableSingleArray&>(*variable).FValues[1] = 2.0f;
    EXPECT_EQ(Write(*variable), "Коэффициенты @ I:0x40 (8) = 1.50 | 2.00 {00 00 C0 3F 00 00 00 40} -> OK");
    EXPECT_EQ(Memory(0x40, 8), FloatBytes({1.5f, 2.0f}));
}

TEST_F(VariableTypesUdpTest, AValueTheMemoryCannotHoldIsNeverSent)
{
    // MaxValue=255 lets the value 300 be set, but one byte cannot hold it.
    Put(0x50, {0x11});
    auto variable = Load("integer", "Name=Байт\nAddr=$50\nSize=1\nMaxValue=255\n");
    ASSERT_TRUE(variable->ReadFromDevice(Link));
    dynamic_cast<TVariableInteger&>(*variable).ConvertToRawValue(300);
    // The journal is cleared after the read, so the check below sees only what the failed write
    // sent.
    Converter->ClearJournal();
    TLogStrings log;
    try {
        variable->WriteToDevice(Link, &log);
        ADD_FAILURE() << "300 was written into one byte";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Значение переменной \"Байт\" не может быть записано в прибор");
    }
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(Converter->Journal().empty());
    EXPECT_EQ(Memory(0x50, 1), (TBytes{0x11}));
}

} // namespace
