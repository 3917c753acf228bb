// What every variable answers the grid (predicates, hint, colours, style), its descriptor
// address, and copies that share nothing with their original.
#include "SchemeTestVariables.h"

#include "CMSchemeUnit.h"
#include "ExceptionUnit.h"
#include "VariableUnit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// This text is prepended to every scheme below, and FVariables still begins at the first
// [Variable] section, which the indexes in these tests rely on.
const std::string CTechNumber = "[TechNumber]\nName=Технологический номер\nMemory=R\nAddr=$10\nSize=8\n";
constexpr uint32_t CGrey = 0xFF969696;
constexpr uint32_t CBlack = 0xFF000000;
constexpr uint32_t COrange = 0xFFFF8C00;

// A scheme with the mode variable "m" (showing 01) and the variable "v" under test, which has
// the condition [m]=(01) when aConditional.
std::unique_ptr<TCMScheme> SchemeWith(const std::string& aKeys, bool aProtected, const std::string& aType = "raw",
                                      bool aConditional = false)
{
    // The mode variable comes first, so it is FVariables[0] and "v" is FVariables[1]. "v" defaults
    // to C0, which the fixed hint shows. "m" defaults to 01, so the condition holds until a test
    // sets m to 02.
    const std::string text = CTechNumber + "[Variable]\nType=raw\nName=m\nMemory=R\nAddr=1\nSize=1\nDefault=01\n" +
                             "[Variable]\nType=" + aType + "\nName=v\nMemory=R\nAddr=$30\nSize=1\nDefault=C0\n" +
                             (aConditional ? "Condition=[m]=(01)\n" : "") + aKeys;
    return LoadTestScheme(text, aProtected);
}

TEST(VariableBaseTest, PredicatesHintAndColoursFollowFlagsSchemeAndMarks)
{
    struct TCase {
        const char* Name;
        std::string Keys;
        bool Protected = false;
        bool IgnoreFactoryOnly = false;
        bool WasRead = false;
        bool ConditionFails = false;
        const char* Type = "raw";
        // Expected:
        bool Clickable, Readable, Writable, Visible;
        std::string Hint;
    };
    // Reading the rows against each other: Fixed disables clicking but keeps writing allowed, and
    // Perserved allows writing only once FWasRead is set. Informational blocks both reading and
    // writing. FactoryOnly in a protected scheme hides the variable and blocks writing unless
    // FIgnoreFactoryOnly is set. Where hints compete, the informational hint wins over read-only
    // and the preserved hint wins over fixed.
    const TCase cases[] = {
        {"plain", "", false, false, false, false, "raw", true, true, true, true, ""},
        {"read-only", "ReadOnly=1\n", false, false, false, false, "raw", false, true, false, true, "Только для чтения"},
        {"fixed", "Fixed=1\n", false, false, false, false, "raw", false, true, true, true, "Принудительная запись: C0"},
        {"preserved, not read", "Perserved=1\n", false, false, false, false, "raw", false, true, false, true,
         "Редактирование недоступно"},
        {"preserved, read", "Perserved=1\n", false, false, true, false, "raw", false, true, true, true,
         "Редактирование недоступно"},
        {"informational", "Informational=1\n", false, false, false, false, "raw", false, false, false, true,
         "Приведено для информации; не может быть прочитано или записано в прибор"},
        {"read-only and informational", "ReadOnly=1\nInformational=1\n", false, false, false, false, "raw", false,
         false, false, true, "Приведено для информации; не может быть прочитано или записано в прибор"},
        {"fixed and preserved", "Fixed=1\nPerserved=1\n", false, false, true, false, "raw", false, true, true, true,
         "Редактирование недоступно"},
        {"hidden", "Hidden=1\n", false, false, false, false, "raw", true, true, true, false, ""},
        {"factory-only, unprotected", "FactoryOnly=1\n", false, false, false, false, "raw", true, true, true, true, ""},
        {"factory-only, protected", "FactoryOnly=1\n", true, false, false, false, "raw", true, true, false, false, ""},
        {"factory-only, protected, ignored", "FactoryOnly=1\n", true, true, false, false, "raw", true, true, true,
         true, ""},
        {"protected", "", true, false, false, false, "raw", true, true, true, true, ""},
        {"condition fails", "", false, false, false, true, "raw", false, true, false, true, ""},
        {"condition fails, read", "Perserved=1\n", false, false, true, true, "raw", false, true, false, true,
         "Редактирование недоступно"},
        {"special", "", false, false, false, false, "special", true, false, false, true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto scheme = SchemeWith(c.Keys, c.Protected, c.Type, true);
        scheme->FIgnoreFactoryOnly = c.IgnoreFactoryOnly;
        // "m" is cast to the test raw type so that its FValue can be set directly.
        auto& mode = dynamic_cast<TTestRawVariable&>(*scheme->FVariables[0]);
        TVariable& v = *scheme->FVariables[1];
        v.FWasRead = c.WasRead;
        // The value 02 makes [m]=(01) false. The failing rows show that a failed condition blocks
        // clicking and writing, even for a preserved variable already read, but leaves reading and
        // visibility alone.
        if (c.ConditionFails)
            mode.FValue = {0x02};
        EXPECT_EQ(v.CheckCondition(), !c.ConditionFails);
        EXPECT_EQ(v.IsClickable(), c.Clickable);
        EXPECT_EQ(v.IsReadable(), c.Readable);
        EXPECT_EQ(v.IsWritable(), c.Writable);
        EXPECT_EQ(v.IsVisible(), c.Visible);
        EXPECT_EQ(v.GetHint(), c.Hint);
        // With SetColor(true) the value colour expected while the condition holds is 0xFF32C800. A
        // failed condition turns both the name and the value CGrey.
        v.FDisplayColor.SetColor(true);
        EXPECT_EQ(v.GetNameColorForList(), c.ConditionFails ? CGrey : CBlack);
        EXPECT_EQ(v.GetValueColorForList(), c.ConditionFails ? CGrey : 0xFF32C800);
        // The style stays regular in every row because no row sets Required.
        EXPECT_EQ(v.GetNameStyleForList(), TNameStyle::Regular);
    }
}

TEST(VariableBaseTest, ARequiredVariableLeftAtItsDefaultIsOrangeAndBold)
{
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Value;
        bool Correct;
        bool ConditionFails;
        uint32_t NameColor;
        TNameStyle Style;
    };
    // A Required variable is bold with an orange name when its value equals its default C0 or when
    // it is not correct. Changing the value to C1 while it stays correct clears both.
    const TCase cases[] = {
        {"at the default", {0xC0}, true, false, COrange, TNameStyle::Bold},
        {"changed", {0xC1}, true, false, CBlack, TNameStyle::Regular},
        {"changed but not correct", {0xC1}, false, false, COrange, TNameStyle::Bold},
        // Grey wins over orange; the style does not look at conditions.
        {"at the default, condition fails", {0xC0}, true, true, CGrey, TNameStyle::Bold},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto scheme = SchemeWith("Required=1\n", false, "raw", true);
        auto& v = dynamic_cast<TTestRawVariable&>(*scheme->FVariables[1]);
        v.FValue = c.Value;
        v.FCorrect = c.Correct;
        if (c.ConditionFails)
            dynamic_cast<TTestRawVariable&>(*scheme->FVariables[0]).FValue = {0x02};
        EXPECT_EQ(v.GetNameColorForList(), c.NameColor);
        EXPECT_EQ(v.GetNameStyleForList(), c.Style);
        // GetOverlookedRequiredVariables counts the variable only when it is bold and its
        // condition holds, so the last row, bold but grey, is not counted.
        const bool overlooked = c.Style == TNameStyle::Bold && !c.ConditionFails;
        EXPECT_EQ(scheme->GetOverlookedRequiredVariables().size(), overlooked ? 1u : 0u);
    }
}

TEST(VariableBaseTest, WithoutASchemeEverythingIsAllowed)
{
    // With no scheme, no flag or condition restricts reading, writing or visibility, yet clicking
    // is refused. A condition naming a variable that does not exist still passes.
    TTestRawVariable v(nullptr);
    v.FReadOnly = true;
    v.FInformational = true;
    v.FHidden = true;
    v.FCondition = {"[nowhere]=(1)"};
    EXPECT_TRUE(v.CheckCondition());
    EXPECT_TRUE(v.IsReadable());
    EXPECT_TRUE(v.IsWritable());
    EXPECT_TRUE(v.IsVisible());
    EXPECT_FALSE(v.IsClickable());
    EXPECT_EQ(v.GetParentSeparator(), nullptr);
}

TEST(VariableBaseTest, DefaultClearsTheMarks)
{
    auto scheme = SchemeWith("Perserved=1\n", false);
    TVariable& v = *scheme->FVariables[1];
    v.FWasRead = true;
    v.FWasWritten = true;
    EXPECT_TRUE(v.IsWritable());
    // Default resets FWasRead and FWasWritten, so a preserved variable loses the writability its
    // earlier read gave it.
    scheme->Default();
    EXPECT_FALSE(v.FWasRead);
    EXPECT_FALSE(v.FWasWritten);
    EXPECT_FALSE(v.IsWritable());
}

TEST(VariableBaseTest, TheAddressPacksPerKind)
{
    struct TCase {
        const char* Name;
        std::string Keys;
        std::string Json;
    };
    // Each kind of address has its own JSON shape. Addr gives memory and offset, ProtectedAddr
    // adds "protected", and InvertedWriteAddr adds "inverted" ($20 and 32 are the same number).
    // DynamicAddr gives an indirect address whose reference is a U16 at that offset. When Addr is
    // present the other kinds are not written, and with no address the member is left out.
    const TCase cases[] = {
        {"plain", "Addr=16\n", R"({"name":"Имя","address":{"memory":"R","offset":16}})"},
        {"plain and inverted", "Addr=16\nInvertedWriteAddr=$20\n",
         R"({"name":"Имя","address":{"memory":"R","offset":16,"inverted":32}})"},
        {"protected", "ProtectedAddr=16\n", R"({"name":"Имя","address":{"memory":"R","offset":16,"protected":true}})"},
        {"protected and inverted", "ProtectedAddr=16\nInvertedWriteAddr=32\n",
         R"({"name":"Имя","address":{"memory":"R","offset":16,"protected":true,"inverted":32}})"},
        {"plain wins over protected and pointer", "Addr=16\nProtectedAddr=17\nDynamicAddr=18\n",
         R"({"name":"Имя","address":{"memory":"R","offset":16}})"},
        {"pointer", "DynamicAddr=8\n",
         R"({"name":"Имя","address":{"type":"indirect","reference":{"format":{"type":"U16"},"address":{"memory":"R","offset":8},"memory":"R"}}})"},
        {"none", "Informational=1\n", R"({"name":"Имя"})"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto scheme =
            LoadTestScheme(CTechNumber + "[Variable]\nType=raw\nName=Имя\nMemory=R\nSize=1\n" + c.Keys);
        const TVariable& v = *scheme->FVariables[0];
        EXPECT_EQ(v.BuildDescriptorCompactJSON(), c.Json);

        // Read back into a variable that has no address yet.
        TTestRawVariable copy(nullptr);
        // Starting the copy from memory "F" shows that parsing replaces it with the descriptor's
        // "R". The "none" row shows that FMemory alone, with no offset or pointer, builds no
        // address member.
        copy.FMemory = "F";
        copy.ParseDescriptorJSON(nlohmann::ordered_json::parse(c.Json));
        EXPECT_EQ(copy.BuildDescriptorCompactJSON(), c.Json);
    }
}

TEST(VariableBaseTest, TheAddressReadsBothPointerLayouts)
{
    TTestRawVariable v(nullptr);
    // In this pointer layout the memory sits on the address object and the reference carries only
    // an offset. That offset lands in FDynamicAddr while FAddr stays -1.
    v.ParseDescriptorJSON(nlohmann::ordered_json::parse(R"({"address":{"type":"indirect","memory":"F","reference":{"offset":8}}})"));
    EXPECT_EQ(v.FDynamicAddr, 8);
    EXPECT_EQ(v.FMemory, "F");
    EXPECT_EQ(v.FAddr, -1);
    // An unknown address type sets nothing.
    v.ParseDescriptorJSON(nlohmann::ordered_json::parse(R"({"address":{"type":"far","memory":"I","offset":3}})"));
    EXPECT_EQ(v.FMemory, "F");
    EXPECT_EQ(v.FAddr, -1);
}

TEST(VariableBaseTest, ADescriptorMemberOfTheWrongTypeChangesNothing)
{
    // Each text has one member of the wrong JSON type or out of range, such as a negative offset
    // or an offset of 2^32, or is not an object at all.
    const char* texts[] = {
        R"({"name":5})",
        R"({"name":"n","address":{"memory":"R","offset":"16"}})",
        R"({"name":"n","address":{"memory":"R","offset":16,"protected":1}})",
        R"({"name":"n","address":{"memory":7,"offset":16}})",
        R"({"name":"n","address":{"memory":"R","offset":-2}})",
        R"({"name":"n","address":{"memory":"R","offset":4294967296}})",
        R"({"name":"n","address":{"type":"indirect","reference":[1]}})",
        R"({"name":"n","address":[]})",
        R"({"name":"n","format":3})",
        R"([1])",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto scheme = LoadTestScheme(CTechNumber + "[Variable]\nType=raw\nName=v\nMemory=R\nAddr=1\nSize=1\n");
        TVariable& v = *scheme->FVariables[0];
        v.FWasRead = true;
        const std::string before = v.BuildDescriptorCompactJSON();
        // A refused descriptor leaves the variable as it was: the rebuilt descriptor and the
        // FWasRead mark match their state from before the call.
        EXPECT_THROW(v.ParseDescriptorJSON(nlohmann::ordered_json::parse(text)), Exception);
        EXPECT_EQ(v.BuildDescriptorCompactJSON(), before);
        EXPECT_TRUE(v.FWasRead);
    }
}

TEST(VariableBaseTest, ACloneSharesNothingButTheScheme)
{
    // The condition refers to the variable itself and there is one OnClick argument, so the clone
    // has a condition list and an argument list to copy.
    auto scheme = LoadTestScheme(CTechNumber +
                                 "[Variable]\nType=integer\nName=v\nMemory=R\nAddr=1\nSize=2\nDefault=0102\n"
                                 "Condition=[v]=(01 02)\nOnClickStringArgument=a\n");
    auto& original = dynamic_cast<TTestRawVariable&>(*scheme->FVariables[0]);
    original.FWasRead = true;
    // SetColor(false) gives the value colour 0xFFC80000, which the original must keep after the
    // clone fades its own colour.
    original.FDisplayColor.SetColor(false);
    auto clone = original.Clone();
    EXPECT_EQ(clone->TypeName(), "integer");
    EXPECT_EQ(clone->FCMScheme, scheme.get());
    EXPECT_EQ(clone->BuildDescriptorCompactJSON(), original.BuildDescriptorCompactJSON());
    EXPECT_EQ(clone->GetValueForList(), "01 02");
    EXPECT_TRUE(clone->FWasRead);
    EXPECT_EQ(clone->GetValueColorForList(), original.GetValueColorForList());

    // Every edit below goes to the clone. The original's name, condition list, click argument,
    // value and colour stay as they were, and its value still reads after the clone is destroyed.
    auto& copy = dynamic_cast<TTestRawVariable&>(*clone);
    copy.FName = "w";
    copy.FCondition.push_back("[v]<>(00 00)");
    copy.FOnClickStringArguments[0] = "b";
    copy.FValue[0] = 0x7F;
    copy.FDisplayColor.FadeColor();
    EXPECT_EQ(original.FName, "v");
    EXPECT_EQ(original.FCondition.size(), 1u);
    EXPECT_EQ(original.FOnClickStringArguments[0], "a");
    EXPECT_EQ(original.GetValueForList(), "01 02");
    EXPECT_EQ(original.GetValueColorForList(), 0xFFC80000);
    clone.reset();
    EXPECT_EQ(original.GetValueForList(), "01 02");
}

} // namespace
