// A read followed by a write of the unchanged value gives back exactly the bytes read, for
// every type and every byte pattern: writing all variables on OK never changes a device.
#include "VariableIntegerUnit.h"
#include "VariableSingleUnit.h"
#include "VariableStringUnit.h"

#include "CMSchemeUnit.h"
#include "VariableSectionSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using TBytes = std::vector<uint8_t>;

// Byte patterns of aSize: every byte value in every position, the floats' special patterns,
// then random ones.
std::vector<TBytes> Patterns(size_t aSize)
{
    std::vector<TBytes> patterns;
    // Every byte value is placed at every position over a 0x41 background. Float bit patterns
    // follow in the first four bytes at most, little-endian. Then 20000 random patterns come from
    // fixed seed 1234, so a failure repeats. Size 4 gives 1024 + 10 + 20000 = 21034 patterns.
    for (size_t position = 0; position < aSize; ++position) {
        for (int value = 0; value < 256; ++value) {
            TBytes bytes(aSize, 0x41);
            bytes[position] = static_cast<uint8_t>(value);
            patterns.push_back(bytes);
        }
    }
    for (const uint32_t bits : {0x7FC00000u, 0x7FC00001u, 0xFFC00000u, 0x7F800001u, 0x7FBFFFFFu, 0xFF800000u,
                                0x7F800000u, 0x80000000u, 0x00000001u, 0x7F7FFFFFu}) {
        TBytes bytes(aSize, 0);
        for (size_t i = 0; i < std::min<size_t>(aSize, 4); ++i)
            bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
        patterns.push_back(bytes);
    }
    std::mt19937 random(1234);
    for (int i = 0; i < 20000; ++i) {
        TBytes bytes(aSize);
        for (auto& byte : bytes)
            byte = static_cast<uint8_t>(random());
        patterns.push_back(bytes);
    }
    return patterns;
}

TEST(VariableRoundTripTest, AnUnchangedValuePacksBackTheBytesRead)
{
    const struct {
        const char* Type;
        const char* Keys;
        size_t Size;
    } cases[] = {
        {"float", "Size=4\nKCoefficient=0.1\nBCoefficient=-40\n", 4},
        {"float", "Size=4\nKCoefficient=3\nBCoefficient=0.7\nDecimal=2\n", 4},
        {"float", "Size=4\n", 4},
        {"floatarray", "Size=8\nDefault0=0\nDefault1=0\n", 8},
        {"string", "Size=8\nBytesPerChar=1\n", 8},
        {"string", "Size=8\nBytesPerChar=2\n", 8},
        {"string", "Size=5\nBytesPerChar=2\n", 5},
        {"string", "Size=8\nBytesPerChar=2\nMaxLength=2\n", 8},
        {"integer", "Size=1\n", 1},
        {"integer", "Size=2\nSigned=0\nKCoefficient=0.1\nBCoefficient=-40\n", 2},
        {"integer", "Size=4\n", 4},
        {"integer", "Size=4\nSigned=0\nFirstBit=3\n", 4},
        {"integer", "Size=4\nFirstBit=5\nLastBit=6\n", 4},
        {"integer", "Size=2\nFirstBit=0\nLastBit=15\nKCoefficient=0.5\n", 2},
    };
    // ASSERT_EQ ends the whole test at the first mismatch, and SCOPED_TRACE names the type and
    // keys that failed. Cases cover scaling with rounding, odd string sizes, MaxLength, whole-byte
    // FirstBit and bit fields.
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.Type) + " " + row.Keys);
        auto variable = LoadSectionVariable(row.Type, row.Keys);
        for (const auto& device : Patterns(row.Size)) {
            variable->Parse(device);
            // A bit field packs into the image it was read with: only its bits are its own.
            TBytes image = device;
            variable->Pack(image);
            ASSERT_EQ(image, device);
        }
    }
}

TEST(VariableRoundTripTest, AValueEditedAndPutBackStillPacksTheBytesRead)
{
    // 0x3F800001 is read through K 0.1 and B -40 into FValue. Changing the value must change the
    // bytes. Putting the same float back must pack the exact device bytes, even over a zeroed
    // image.
    auto variable = LoadSection<TVariableSingle>("float", "Size=4\nKCoefficient=0.1\nBCoefficient=-40\n");
    const TBytes device = {0x01, 0x00, 0x80, 0x3F};
    variable->Parse(device);
    const float read = variable->FValue;
    variable->FValue = 5;
    EXPECT_NE(PackedBytes(*variable, TBytes(4, 0)), device);
    variable->FValue = read;
    EXPECT_EQ(PackedBytes(*variable, TBytes(4, 0)), device);
}

TEST(VariableRoundTripTest, EveryTypeLoadsThroughTheLoader)
{
    // Type names match in any case ("String", "INTEGER", "FloatArray") and report back in lower
    // case. TechNumber and CheckSum get their own slots, so FVariables holds just the four
    // [Variable] sections.
    const std::string text = "[TechNumber]\nName=Технологический номер\nMemory=I\nAddr=0\nSize=8\nBytesPerChar=1\n"
                             "[Variable]\nType=String\nName=Текст\nMemory=I\nAddr=8\nSize=8\nBytesPerChar=2\n"
                             "[Variable]\nType=INTEGER\nName=Число\nMemory=I\nAddr=16\nSize=2\n"
                             "[Variable]\nType=float\nName=Дробь\nMemory=I\nAddr=20\nSize=4\n"
                             "[Variable]\nType=FloatArray\nName=Пары\nMemory=I\nAddr=24\nSize=8\nDefault0=1\nDefault1=0\n"
                             "[CheckSum]\nName=Сумма\nMemory=I\nAddr=32\nSize=1\n";
    auto ini = std::make_unique<TPlainMemIniFile>(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    auto scheme = TCMScheme::FromIni(std::move(ini), false);
    ASSERT_EQ(scheme->FVariables.size(), 4u);
    EXPECT_NE(dynamic_cast<TVariableString*>(scheme->FTechNumber.get()), nullptr);
    EXPECT_NE(dynamic_cast<TVariableInteger*>(scheme->FCheckSum.get()), nullptr);
    const char* types[] = {"string", "integer", "float", "floatarray"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(scheme->FVariables[i]->TypeName(), types[i]);
    auto& techNumber = dynamic_cast<TVariableString&>(*scheme->FTechNumber);
    // With Size=8 and BytesPerChar=1 the tech number holds 8 characters, and it is limited to
    // digits.
    EXPECT_EQ(techNumber.GetMaxLength(), 8);
    EXPECT_TRUE(techNumber.FNumbersOnly);
}

} // namespace
