/*
 * Builds a configurator scheme from INI text that comes from a plain file, a one-time-pad file or
 * stream, or resource bytes. The scheme holds typed variables, the separators that group them,
 * device and statistic descriptors, calibrations and images. LoadScheme reads the sections in a
 * fixed order. A section is erased once it is read, so the next section of the same name is the
 * one read next. FVariables owns the variables, while separators, list elements and descriptors
 * hold raw pointers into it. After loading, the scheme keeps the current values, saves and loads
 * them as config files, derives report, config and preferences paths, and answers lookups over the
 * name-based conditions that link variables and calibrations.
 */
#include "CMSchemeUnit.h"

#include "AnsiStringRecordHelperUnit.h"
#include "CalibEntriesUnit.h"
#include "DescriptorUnit.h"
#include "ExceptionUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "IniFilesClassHelperUnit.h"
#include "IniFilesUnit.h"
#include "OneTimePadUnit.h"
#include "PlainMemIniFiles.h"
#include "QRCMConstantsUnit.h"
#include "SchemeConditionUnit.h"
#include "SchemeEnvironmentUnit.h"
#include "SchemeTextUnit.h"
#include "SchemeUserInterfaceUnit.h"
#include "SeparatorUnit.h"
#include "StringRecordHelperUnit.h"
#include "VariableUnit.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace {

// A path ending in this extension is opened through the one-time-pad loader, and FromFile treats
// it as decrypted whatever flag it is given.
constexpr const char* CProtectedSchemeExtension = ".otp";
constexpr const char* CDefaultConfigExtension = "cmconfig";
// Used in report and config file names in place of a tech number that holds anything but digits.
constexpr const char* CInvalidTechNumber = "invalid_technum";

std::string WithTrailingSlash(std::string aFolder)
{
    if (aFolder.empty() || aFolder.back() != '/')
        aFolder += '/';
    return aFolder;
}

// Folder creation failures are not reported here: writing the file fails later.
void CreateFolder(const std::string& aFolder)
{
    ForceDirectories(aFolder);
}

// Files are never placed relative to the root folder for want of a home.
std::string RequireHomeFolder()
{
    std::string home = HomeFolder();
    if (home.empty())
        throw Exception(C_NO_HOME_FOLDER);
    return home;
}

bool EndsWith(const std::string& aText, const std::string& aEnd)
{
    return aText.size() >= aEnd.size() && aText.compare(aText.size() - aEnd.size(), aEnd.size(), aEnd) == 0;
}

// The file name without folder and extension.
std::string BaseFileName(const std::string& aPath)
{
    return std::filesystem::path(aPath).stem().string();
}

// The extension alone picks the loader; any other path is read as plain INI text.
std::unique_ptr<TPlainMemIniFile> OpenSchemeFile(const std::string& aFile)
{
    if (EndsWith(aFile, CProtectedSchemeExtension))
        return LoadOneTimePadIniFile(aFile);
    return std::make_unique<TPlainMemIniFile>(aFile);
}

// Every value of a repeated integer key, -1 for one that does not convert.
std::vector<int32_t> ConsumeIntegers(TPlainMemIniFile& aIni, const std::string& aSection, const std::string& aIdent)
{
    // Values that do not convert still take a slot, so {"5", "x"} gives {5, -1} and keeps the
    // count and order of the keys.
    std::vector<int32_t> values;
    for (const auto& text : aIni.ConsumeValues(aSection, aIdent)) {
        int32_t value = -1;
        values.push_back(TCustomIniFile::TryStrToInt(text, value) ? value : -1);
    }
    return values;
}

std::string TrimmedLine(const std::string& aLine)
{
    // Every byte at or below a blank counts as trimmable, control characters included; the
    // unsigned cast keeps bytes above 127 from reading as negative and being trimmed.
    const auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    const auto first = std::find_if_not(aLine.begin(), aLine.end(), isTrimmed);
    const auto last = std::find_if_not(aLine.rbegin(), aLine.rend(), isTrimmed).base();
    // On an all-blank line, first reaches the end and last reaches the beginning, so first < last
    // fails and the result is empty.
    return first < last ? std::string(first, last) : std::string();
}

// The sections the loader reads; any other section of a scheme is skipped.
const std::set<std::string> CLoadedSections = {
    "Captions",          "SchemeFile",          "Exchange",
    "Requirements",      "Config",              "TechNumber",
    "Folders",           "Variable",            "Separator",
    "CheckSum",          "Descriptor\\Device",  "Descriptor\\Channel",
    "Descriptor\\Channel\\Parameter", "Descriptor\\Statistic", "Calib",
    "Images",
};

// The section a malformed header line was meant to open: its text after the opening brackets,
// up to a closing bracket or a remark, blanks around it removed.
std::string MeantSectionName(const std::string& aHeader)
{
    // "[[ Variable ]] ; x" skips both opening brackets, cuts at the first ']' to give " Variable
    // ", and then trims to "Variable". A header made only of '[' gives the empty name.
    const size_t first = aHeader.find_first_not_of('[');
    if (first == std::string::npos)
        return {};
    const size_t end = aHeader.find_first_of("];", first);
    const std::string name = aHeader.substr(first, end == std::string::npos ? std::string::npos : end - first);
    const size_t from = name.find_first_not_of(" \t");
    return from == std::string::npos ? std::string() : name.substr(from, name.find_last_not_of(" \t") - from + 1);
}

// Every header line of a section the loader reads, trimmed, must be "[" + the name the reader
// lists for it + "]": a remark after the bracket ("[Variable] ; note") would silently drop a
// variable, doubled brackets ("[[Variable]]") would make the loader take the next [Variable]
// in its place. A malformed header of any other section ("[Notes] ; remark") is skipped like
// the section itself.
void AssertSectionHeadersWellFormed(const TPlainMemIniFile& aIni)
{
    // Pairs the n-th bracketed line of the text with the n-th name that ReadSections lists, so a
    // header whose text differs from its listed name is caught.
    std::vector<std::string> names;
    aIni.ReadSections(names);
    auto name = names.begin();
    for (const auto& line : aIni.Strings()) {
        const std::string trimmed = TrimmedLine(line);
        if (trimmed.empty() || trimmed.front() != '[')
            continue;
        // Once the listed names run out, the listed name is empty and only the name the header
        // seems to mean decides whether to throw.
        const std::string listed = name != names.end() ? *name++ : std::string();
        // The loader goes by the listed names, so a listed name it reads counts as well.
        if (trimmed != "[" + listed + "]" &&
            (CLoadedSections.count(listed) != 0 || CLoadedSections.count(MeantSectionName(trimmed)) != 0))
            throw Exception(SchemeFormat(C_INCORRECT_SECTION_HEADER, {trimmed}));
    }
}

// Linear search; keeps the order of first appearance.
void AppendUnique(std::vector<TVariable*>& aList, TVariable* aVariable)
{
    if (std::find(aList.begin(), aList.end(), aVariable) == aList.end())
        aList.push_back(aVariable);
}

} // namespace

// The descriptor and image holders are created empty here, so later code uses them without null
// checks. The random engine is seeded once from the random device.
TCMScheme::TCMScheme(const TVariableRegistry& aRegistry)
    : FConfigExtension(CDefaultConfigExtension), FDescriptorInDevice(std::make_unique<TDescriptorInDevice>()),
      FDescriptorInConfig(std::make_unique<TDescriptorInConfig>()), FImages(std::make_unique<TImages>()),
      FRandom(std::random_device {}()), FRegistry(aRegistry)
{
}

TCMScheme::~TCMScheme() = default;

// ---- Construction -----------------------------------------------------------------------------

std::unique_ptr<TCMScheme> TCMScheme::Load(std::unique_ptr<TPlainMemIniFile> aPlainMemIniFile, bool aDecrypted,
                                           const TVariableRegistry& aRegistry, const std::string& aFile)
{
    std::unique_ptr<TCMScheme> scheme(new TCMScheme(aRegistry));
    scheme->FDecrypted = aDecrypted;
    if (!aFile.empty()) {
        scheme->FSchemeFilePath = aFile;
        scheme->FSchemeFileName = BaseFileName(aFile);
    }
    scheme->LoadScheme(*aPlainMemIniFile);
    return scheme;
}

std::unique_ptr<TCMScheme> TCMScheme::FromFile(const std::string& aFile, bool aTreatAsDecrypted,
                                               const TVariableRegistry& aRegistry)
{
    // A one-time-pad file counts as decrypted even when aTreatAsDecrypted is false.
    const bool padded = EndsWith(aFile, CProtectedSchemeExtension);
    return Load(OpenSchemeFile(aFile), padded || aTreatAsDecrypted, aRegistry, aFile);
}

std::unique_ptr<TCMScheme> TCMScheme::FromProtectedStream(std::span<const uint8_t> aBytes,
                                                          const TVariableRegistry& aRegistry)
{
    // Protected streams and resources always load as decrypted. That setting makes folders resolve
    // under the home folder and skips the [Calib] and image sections.
    return Load(LoadOneTimePadIniStream(aBytes), true, aRegistry);
}

std::unique_ptr<TCMScheme> TCMScheme::FromResource(std::span<const uint8_t> aBytes,
                                                   const TVariableRegistry& aRegistry)
{
    return Load(std::make_unique<TPlainMemIniFile>(aBytes), true, aRegistry);
}

std::unique_ptr<TCMScheme> TCMScheme::FromIni(std::unique_ptr<TPlainMemIniFile> aPlainMemIniFile,
                                              bool aTreatAsDecrypted, const TVariableRegistry& aRegistry)
{
    // A null INI object throws instead of being dereferenced in Load.
    if (!aPlainMemIniFile)
        throw Exception("TCMScheme.FromIni: no INI object");
    return Load(std::move(aPlainMemIniFile), aTreatAsDecrypted, aRegistry);
}

TCMScheme::TExchangeInterfacesSet TCMScheme::LoadExchangeInterfaces(TPlainMemIniFile& aIni)
{
    TExchangeInterfacesSet result;
    for (const auto& text : aIni.ConsumeValues("Exchange", "Interface")) {
        // Symbols are matched after lower-casing, so "COM" and "com" select the same interface. A
        // symbol that matches no kind is ignored.
        const std::string symbol = TAnsiStringRecordHelper::LowerCaseASCII(text);
        // Kind 0's symbol ("none") adds nothing.
        for (int32_t kind = CExchangeInterfaceCOM; kind < CExchangeInterfaceCount; ++kind) {
            if (CExchangeInterfaceSymbols[kind] == symbol)
                result.set(static_cast<size_t>(kind));
        }
    }
    // When nothing matched, or no Interface key exists, the set holds the null interface alone, so
    // it is never empty.
    if (result.none())
        result.set(CExchangeInterfaceNull);
    return result;
}

// Opens the file afresh and reads only [Exchange]; no scheme is built.
TCMScheme::TExchangeInterfacesSet TCMScheme::LoadExchangeInterfaces(const std::string& aFile)
{
    return LoadExchangeInterfaces(*OpenSchemeFile(aFile));
}

std::vector<int32_t> TCMScheme::LoadAllowedPIDs(TPlainMemIniFile& aIni)
{
    return ConsumeIntegers(aIni, "Requirements", "PID");
}

// Like the interface overload, it reads only the requirements from a freshly opened file.
std::vector<int32_t> TCMScheme::LoadAllowedPIDs(const std::string& aFile)
{
    return LoadAllowedPIDs(*OpenSchemeFile(aFile));
}

std::vector<int32_t> TCMScheme::LoadAllowedMajorVersions(TPlainMemIniFile& aIni)
{
    return ConsumeIntegers(aIni, "Requirements", "MajorVersion");
}

std::vector<int32_t> TCMScheme::LoadAllowedMajorVersions(const std::string& aFile)
{
    return LoadAllowedMajorVersions(*OpenSchemeFile(aFile));
}

std::vector<int32_t> TCMScheme::ToIntegerArray(const TExchangeInterfacesSet& aSet)
{
    std::vector<int32_t> result;
    // Bit indices come out in ascending order: a set with bits 1 and 3 gives {1, 3}.
    for (size_t member = 0; member < aSet.size(); ++member) {
        if (aSet.test(member))
            result.push_back(static_cast<int32_t>(member));
    }
    return result;
}

// ---- Load sequence ----------------------------------------------------------------------------

void TCMScheme::LoadScheme(TPlainMemIniFile& aIni)
{
    // Checked before any section is consumed, while the text still holds every header line.
    AssertSectionHeadersWellFormed(aIni);

    FTitles = aIni.ConsumeValues("Captions", "Title");
    FComment = aIni.ReadString("Captions", "Comment", "");

    // -1 stands for a missing or unreadable version.
    FVersion = aIni.ReadInteger("SchemeFile", "Version", -1);
    FGUID = TCustomIniClassHelper::ReadGUID(aIni, "SchemeFile", "GUID", TGUID {});
    FDeprecated = aIni.ReadBool("SchemeFile", "Deprecated", false);

    FExchangeInterfaces = LoadExchangeInterfaces(aIni);
    FAllowedPIDs = LoadAllowedPIDs(aIni);
    FAllowedMajorVersions = LoadAllowedMajorVersions(aIni);

    FPromptConfigSave = aIni.ReadBool("Config", "PromptConfigSave", false);

    LoadTechNumber(aIni);

    FReportsFolder = TCustomIniClassHelper::ReadString(aIni, "Folders", std::vector<std::string> {"ReportsL"}, "");
    FConfigsFolder = TCustomIniClassHelper::ReadString(aIni, "Folders", std::vector<std::string> {"ConfigsL"}, "");
    FConfigExtension = aIni.ReadString("Folders", "ConfigExtension", CDefaultConfigExtension);

    // Variables must be loaded before the condition checks and the descriptors, because both
    // resolve names through FindVariable over FVariables.
    LoadVariablesSchemes(aIni);
    AssertConditionalVariablesNamesAreUnique();
    AssertConditionsAreWellFormed();

    LoadDescriptorsSchemes(aIni);
    if (!DescriptorInConfigVariablesNamesAreUnique())
        throw Exception(C_DESCRIPTOR_VARIABLE_NAME_NOT_UNIQUE);
    // Decrypted schemes never get calibrations or images, so FCalibs stays empty for them.
    if (!FDecrypted) {
        LoadCalibsSchemes(aIni);
        LoadImagesSchemes(aIni);
    }

    // Runs last, so every value starts at its default, no config file is associated, and FChanged
    // is false.
    Default();
}

void TCMScheme::LoadTechNumber(TPlainMemIniFile& aIni)
{
    // A scheme without [TechNumber] is rejected outright.
    if (!aIni.SectionExists("TechNumber"))
        throw Exception(C_TECH_NUMBER_NOT_PRESENT);
    // Always a text variable, whatever the section's Type says.
    FTechNumber = CreateVariable(aIni, "TechNumber", "string", aIni.ReadString("TechNumber", "Name", ""));
    FTechNumber->ForceTechNumberRules();
}

std::unique_ptr<TVariable> TCMScheme::CreateVariable(TPlainMemIniFile& aIni, const std::string& aSection,
                                                     const std::string& aTypeWord, const std::string& aName)
{
    // The registry returns null for an unknown type word; the error then names both the variable
    // and the word.
    auto variable = FRegistry.Create(aTypeWord, this);
    if (!variable)
        throw Exception(SchemeFormat(C_UNKNOWN_VARIABLE_TYPE, {aName, aTypeWord}));
    // The variable reads its own settings from the section it is given.
    variable->LoadScheme(aIni, aSection);
    return variable;
}

void TCMScheme::LoadSeparator(TPlainMemIniFile& aIni)
{
    // Defaults: CSeparatorDefaultText, not factory-only, expanded.
    auto separator = std::make_unique<TSeparator>();
    separator->FText = aIni.ReadString("Separator", "Text", CSeparatorDefaultText);
    separator->FFactoryOnly = aIni.ReadBool("Separator", "FactoryOnly", false);
    separator->FExpanded = aIni.ReadBool("Separator", "Expanded", true);
    separator->FCMScheme = this;
    // The list element holds the separator with a null variable, while FSeparators owns it.
    // Erasing the section exposes the next [Separator].
    FListElements.push_back({separator.get(), nullptr});
    FSeparators.push_back(std::move(separator));
    aIni.EraseSection("Separator");
}

// Walks the section names in file order. Each [Variable] joins the most recent separator above it,
// and variables before the first separator join none. For Separator A, Variable x, Separator B,
// Variable y, A holds x, B holds y, and the list elements run A, x, B, y.
void TCMScheme::LoadVariablesSchemes(TPlainMemIniFile& aIni)
{
    std::vector<std::string> names;
    aIni.ReadSections(names);
    TSeparator* current = nullptr;
    for (const auto& name : names) {
        if (name == "Variable") {
            // Reads the first remaining [Variable]; earlier ones have already been erased, so this
            // matches the current entry in names.
            const std::string type = aIni.ReadString("Variable", "Type", "");
            auto variable = CreateVariable(aIni, "Variable", type, aIni.ReadString("Variable", "Name", ""));
            FListElements.push_back({nullptr, variable.get()});
            if (current != nullptr)
                current->FVariables.push_back(variable.get());
            FVariables.push_back(std::move(variable));
            aIni.EraseSection("Variable");
        } else if (name == "CheckSum") {
            // The last [CheckSum] wins.
            FCheckSum = CreateVariable(aIni, "CheckSum", "integer", aIni.ReadString("CheckSum", "Name", ""));
            aIni.EraseSection("CheckSum");
        } else if (name == "Separator") {
            LoadSeparator(aIni);
            current = FSeparators.back().get();
        }
    }
}

// A missing key gives null. A name that matches no variable, or a variable of the wrong class,
// throws. The key is deleted once read, so a repeated key yields its next value on the next call.
TVariable* TCMScheme::LoadDescriptorVariable(TPlainMemIniFile& aIni, const std::string& aSection,
                                             const std::string& aKey, const char* aClassName)
{
    if (!aIni.ValueExists(aSection, aKey))
        return nullptr;
    const std::string name = aIni.ReadString(aSection, aKey, "");
    TVariable* variable = FindVariable(name);
    if (variable == nullptr)
        throw Exception(SchemeFormat(C_DESCRIPTOR_VARIABLE_NOT_FOUND, {aSection, name}));
    if (!IsVariableClassOf(variable->TypeName(), aClassName))
        throw Exception(SchemeFormat(C_DESCRIPTOR_VARIABLE_WRONG_TYPE,
                                     {name, aClassName, VariableClassName(variable->TypeName())}));
    aIni.DeleteKey(aSection, aKey);
    return variable;
}

void TCMScheme::LoadDescriptorVariables(TPlainMemIniFile& aIni, const std::string& aSection, const std::string& aKey,
                                        std::vector<TVariable*>& aList, const char* aClassName)
{
    // Stops at the first call that finds no key left, which depends on LoadDescriptorVariable
    // deleting each key it reads.
    while (TVariable* variable = LoadDescriptorVariable(aIni, aSection, aKey, aClassName))
        aList.push_back(variable);
}

void TCMScheme::LoadElementDescriptor(TPlainMemIniFile& aIni, const std::string& aSection,
                                      TElementDescriptor& aDescriptor)
{
    // Error and State entries must be list variables, while Config accepts any variable class.
    LoadDescriptorVariables(aIni, aSection, "Error", aDescriptor.FErrors, CVariableListClassName);
    LoadDescriptorVariables(aIni, aSection, "State", aDescriptor.FStates, CVariableListClassName);
    LoadDescriptorVariables(aIni, aSection, "Config", aDescriptor.FConfigs, CVariableClassName);
}

// The device descriptor exists when the scheme has a device or a channel section. Each
// parameter section belongs to the channel section above it in the file (one above the first
// channel to the first); without a channel, parameter sections are not read.
void TCMScheme::LoadDescriptorsSchemes(TPlainMemIniFile& aIni)
{
    const std::string deviceSection = "Descriptor\\Device";
    const std::string channelSection = "Descriptor\\Channel";
    const std::string parameterSection = "Descriptor\\Channel\\Parameter";
    const std::string statisticSection = "Descriptor\\Statistic";

    std::vector<std::string> names;
    aIni.ReadSections(names);
    // Records, for each parameter section, the index of the channel above it. Parameter, Channel,
    // Parameter, Channel, Parameter counts 2 channels and gives {0, 0, 1}: the first parameter has
    // no channel above it, so it goes to channel 0.
    size_t channelCount = 0;
    std::vector<size_t> parameterChannels;
    for (const auto& name : names) {
        if (name == channelSection)
            ++channelCount;
        else if (name == parameterSection && channelCount > 0)
            parameterChannels.push_back(channelCount - 1);
        else if (name == parameterSection)
            parameterChannels.push_back(0);
    }
    if (channelCount == 0)
        parameterChannels.clear();

    // A scheme with channels but no device section still gets a device descriptor, whose own
    // error, state and config lists stay empty.
    if (aIni.SectionExists(deviceSection) || channelCount > 0) {
        auto device = std::make_unique<TDeviceDescriptor>();
        LoadElementDescriptor(aIni, deviceSection, *device);
        for (size_t channel = 0; channel < channelCount; ++channel) {
            device->FChannelDescriptors.push_back(std::make_unique<TChannelDescriptor>());
            // Each pass reads the first remaining channel section and then erases it, so channels
            // are filled in file order.
            LoadElementDescriptor(aIni, channelSection, *device->FChannelDescriptors.back());
            aIni.EraseSection(channelSection);
        }
        for (size_t channel : parameterChannels) {
            auto parameter = std::make_unique<TParameterDescriptor>();
            // A parameter needs a Value key naming a number variable, and that name must pass the
            // KTL check. A missing Value throws with an empty variable name.
            parameter->FMeasure = LoadDescriptorVariable(aIni, parameterSection, "Value", CVariableNumberClassName);
            if (parameter->FMeasure == nullptr)
                throw Exception(SchemeFormat(C_DESCRIPTOR_VARIABLE_NOT_FOUND, {parameterSection, ""}));
            if (!parameter->FMeasure->IsNameKTLParameterCompatible())
                throw Exception(SchemeFormat(C_DESCRIPTOR_PARAMETER_NOT_KTL_COMPAIBLE, {parameter->FMeasure->FName}));
            LoadElementDescriptor(aIni, parameterSection, *parameter);
            aIni.EraseSection(parameterSection);
            // The index came from the counting pass and is below channelCount, so the channel
            // already exists.
            device->FChannelDescriptors[channel]->FParameterDescriptors.push_back(std::move(parameter));
        }
        FDescriptorInConfig->FDescriptors.push_back(std::move(device));
    }

    if (aIni.SectionExists(statisticSection)) {
        auto statistic = std::make_unique<TStatisticDescriptor>();
        // Every statistic key is optional; a missing one leaves its pointer null.
        statistic->FWriteAddress = LoadDescriptorVariable(aIni, statisticSection, "WriteAddress", CVariableIntegerClassName);
        statistic->FDateTime = LoadDescriptorVariable(aIni, statisticSection, "DateTime", CVariableDateTimeClassName);
        statistic->FWritePeriod = LoadDescriptorVariable(aIni, statisticSection, "WritePeriod", CVariableIntegerClassName);
        statistic->FOverflow = LoadDescriptorVariable(aIni, statisticSection, "Overflow", CVariableListClassName);
        statistic->FTimeToWrite = LoadDescriptorVariable(aIni, statisticSection, "TimeToWrite", CVariableIntegerClassName);
        statistic->FTotalSize = LoadDescriptorVariable(aIni, statisticSection, "TotalSize", CVariableIntegerClassName);
        FDescriptorInConfig->FDescriptors.push_back(std::move(statistic));
    }
}

// Each [Calib] section in turn, erased once read.
void TCMScheme::LoadCalibsSchemes(TPlainMemIniFile& aIni)
{
    // Ends only because each pass erases the section it read; TCalib reads its own keys from it.
    while (aIni.SectionExists("Calib")) {
        auto calib = std::make_unique<TCalib>(this);
        calib->LoadScheme(aIni);
        FCalibs.push_back(std::move(calib));
        aIni.EraseSection("Calib");
    }
}

void TCMScheme::LoadImagesSchemes(TPlainMemIniFile& aIni)
{
    FImages->LoadScheme(aIni);
}

TSchemeUserInterface& TCMScheme::UserInterface() const
{
    // Throws rather than returning a null reference when no user interface is attached.
    if (FUserInterface == nullptr)
        throw Exception(C_NO_USER_INTERFACE);
    return *FUserInterface;
}

// ---- Files and folders ------------------------------------------------------------------------

std::string TCMScheme::GetHomeProgramFolder() const
{
    return RequireHomeFolder() + "/" + ProgramName() + "/";
}

std::string TCMScheme::FolderFor(const std::string& aGivenFolder) const
{
    // Decrypted schemes always use the home program folder, as do schemes that name no folder. The
    // folder is created on every call.
    const std::string folder = (aGivenFolder.empty() || FDecrypted) ? GetHomeProgramFolder() : aGivenFolder;
    CreateFolder(folder);
    return folder;
}

std::string TCMScheme::GetReportsFolder() const
{
    return FolderFor(FReportsFolder);
}

std::string TCMScheme::GetConfigsFolder() const
{
    return FolderFor(FConfigsFolder);
}

// Device text in a file name: digits only, so nothing from a device can name another folder
// or file. The empty text stays empty.
std::string TCMScheme::TechNumberForFileName() const
{
    // A missing tech number gives empty text. all_of holds on empty text, so the result is empty,
    // while "12A" gives invalid_technum.
    const std::string techNumber = FTechNumber ? FTechNumber->GetValueForList() : std::string();
    const bool digitsOnly =
        std::all_of(techNumber.begin(), techNumber.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digitsOnly ? techNumber : std::string(CInvalidTechNumber);
}

std::string TCMScheme::GetReportFile() const
{
    // A reports folder "/r", tech number "123" and program base name "cm" give "/r/123.cm.log".
    return WithTrailingSlash(GetReportsFolder()) + TechNumberForFileName() + "." + ProgramBaseName() + ".log";
}

std::string TCMScheme::GetConfigFile() const
{
    // The configs folder "/c" with tech number "123" and the default extension gives
    // "/c/123.cmconfig".
    return WithTrailingSlash(GetConfigsFolder()) + TechNumberForFileName() + "." + FConfigExtension;
}

std::string TCMScheme::GetPreferencesFile() const
{
    const std::string home = RequireHomeFolder();
    // Decrypted schemes keep preferences under the home program folder; this call does not create
    // that folder.
    if (FDecrypted)
        return home + "/" + ProgramName() + "/preferences.ini";
    std::string documents = DocumentsFolder();
    if (documents.empty())
        documents = home;  // never the root folder
    const std::string base = WithTrailingSlash(documents) + ProgramBaseName();
    CreateFolder(base);
    // With documents "/d", base name "cm" and scheme file name "s", the result is "/d/cm/s.ini".
    return WithTrailingSlash(base) + FSchemeFileName + ".ini";
}

// ---- Values -------------------------------------------------------------------------------------

void TCMScheme::Default()
{
    if (FTechNumber)
        FTechNumber->Default();
    for (auto& variable : FVariables)
        variable->Default();
    // Device-side descriptor data and the config path are reset along with the values, so a fresh
    // scheme refers to no config file.
    FDescriptorInDevice->Clear();
    FConfigFilePath.clear();
    FChanged = false;
}

// One key per name: of variables that share a name (the embedded scheme's RS-232 and RS-485
// settings), the one saved last gives the key its value, and loading gives that value to all.
void TCMScheme::SaveConfig(const std::string& aFile)
{
    TMemIniFile ini(aFile);
    if (FTechNumber)
        FTechNumber->SaveValue(ini);
    for (const auto& variable : FVariables)
        variable->SaveValue(ini);
    // FConfigFilePath and FChanged change only after the file is written.
    ini.UpdateFile();
    FConfigFilePath = aFile;
    FChanged = false;
}

void TCMScheme::LoadConfig(const std::string& aFile)
{
    const TMemIniFile ini(aFile);
    if (FTechNumber)
        FTechNumber->LoadValue(ini);
    for (const auto& variable : FVariables)
        variable->LoadValue(ini);
    // The values now match the file, so the scheme counts as unchanged.
    FConfigFilePath = aFile;
    FChanged = false;
}

std::vector<TVariable*> TCMScheme::PendingVariables() const
{
    std::vector<TVariable*> result;
    // While FChanged is false the list is empty, even if some writable variable was never written.
    if (!FChanged)
        return result;
    // The tech number comes first, then the variables in scheme order. Only writable variables not
    // yet written are listed.
    if (FTechNumber && FTechNumber->IsWritable() && !FTechNumber->FWasWritten)
        result.push_back(FTechNumber.get());
    for (const auto& variable : FVariables) {
        if (variable->IsWritable() && !variable->FWasWritten)
            result.push_back(variable.get());
    }
    return result;
}

std::vector<TVariable*> TCMScheme::GetOverlookedRequiredVariables() const
{
    std::vector<TVariable*> result;
    for (const auto& variable : FVariables) {
        // Only variables whose conditions currently hold can count as overlooked.
        if (variable->CheckCondition() && variable->IsOverlooked())
            result.push_back(variable.get());
    }
    return result;
}

// ---- Look-ups -----------------------------------------------------------------------------------

std::string TCMScheme::GetTitle() const
{
    // {"A", "B"} gives "A, B".
    return TStringRecordHelper::ConcatanateStrings(FTitles, ", ");
}

TVariable* TCMScheme::FindVariable(const std::string& aName) const
{
    // The first declared variable of a name wins, so duplicate names resolve to the earliest.
    for (const auto& variable : FVariables) {
        if (variable->FName == aName)
            return variable.get();
    }
    return nullptr;
}

std::vector<TVariable*> TCMScheme::GetVariables(const std::string& aName) const
{
    std::vector<TVariable*> result;
    for (const auto& variable : FVariables) {
        if (variable->FName == aName)
            result.push_back(variable.get());
    }
    return result;
}

std::vector<TVariable*> TCMScheme::GetVariables() const
{
    std::vector<TVariable*> result;
    for (const auto& variable : FVariables)
        result.push_back(variable.get());
    return result;
}

bool TCMScheme::GetIntegerVariableValue(const std::string& aName, int32_t& aValue) const
{
    const TVariable* variable = FindVariable(aName);
    // Only variables whose type name is exactly "integer" qualify; any other type leaves aValue
    // untouched and returns false.
    if (variable == nullptr || variable->TypeName() != "integer")
        return false;
    // Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1.
    aValue = static_cast<int32_t>(static_cast<uint32_t>(variable->AsInt64()));
    return true;
}

bool TCMScheme::GetFloatVariableValue(const std::string& aName, float& aValue) const
{
    const TVariable* variable = FindVariable(aName);
    // Like the integer look-up, only type name "float" qualifies.
    if (variable == nullptr || variable->TypeName() != "float")
        return false;
    aValue = variable->AsSingle();
    return true;
}

int TCMScheme::GetSectionsCount() const
{
    // Each separator opens one section, so the section count is the separator count.
    return static_cast<int>(FSeparators.size());
}

bool TCMScheme::AnyCalibExist() const
{
    const std::string techNumber = FTechNumber ? FTechNumber->GetValueForList() : std::string();
    // A calibration counts when it finds a file for the current tech number; with no calibrations
    // the answer is false.
    return std::any_of(FCalibs.begin(), FCalibs.end(),
                       [&](const auto& aCalib) { return !aCalib->GetCalibFile(techNumber).empty(); });
}

std::vector<TVariable*> TCMScheme::GetSectionVariables(const std::string& aSectionName) const
{
    // Searches from the last separator, so of two with the same text the later one wins. The list
    // is returned by copy, and an unknown text gives an empty list.
    for (auto separator = FSeparators.rbegin(); separator != FSeparators.rend(); ++separator) {
        if ((*separator)->FText == aSectionName)
            return (*separator)->FVariables;
    }
    return {};
}

// ---- Conditions ---------------------------------------------------------------------------------

TVariable* TCMScheme::ConditionVariable(const std::string& aCondition, const std::string& aName) const
{
    // The condition text names the variable it tests; an unknown name throws, naming both the
    // owner and the missing variable.
    const std::string variableName = ConditionVariableName(aCondition, aName);
    TVariable* variable = FindVariable(variableName);
    if (variable == nullptr)
        throw Exception(SchemeFormat(C_CONDITION_VARIABLE_NOT_FOUND, {aName, variableName}));
    return variable;
}

bool TCMScheme::CheckCondition(const std::string& aCondition, const std::string& aName) const
{
    const TVariable* variable = ConditionVariable(aCondition, aName);
    // The parsed test is compared against the variable's value as the list shows it.
    return ConditionHolds(ParseConditionTest(aCondition, aName), variable->GetValueForList());
}

bool TCMScheme::CheckCondition(const TVariable& aVariable) const
{
    // Each condition text goes through the text overload, so errors name this variable.
    return CombineConditions(aVariable.FCondition, aVariable.FStrictCondition,
                             [&](const std::string& aCondition) { return CheckCondition(aCondition, aVariable.FName); });
}

std::vector<TVariable*> TCMScheme::GetConditionVariables(const std::vector<std::string>& aConditions,
                                                         const std::string& aName) const
{
    std::vector<TVariable*> result;
    for (const auto& condition : aConditions)
        result.push_back(ConditionVariable(condition, aName));
    return result;
}

std::vector<TVariable*> TCMScheme::GetConditionVariables(const TVariable& aVariable) const
{
    return GetConditionVariables(aVariable.FCondition, aVariable.FName);
}

bool TCMScheme::CheckCondition(const TCalib& aCalib) const
{
    return CombineConditions(aCalib.FCondition, aCalib.FStrictCondition,
                             [&](const std::string& aCondition) { return CheckCondition(aCondition, aCalib.FName); });
}

std::vector<TVariable*> TCMScheme::GetConditionVariables(const TCalib& aCalib) const
{
    return GetConditionVariables(aCalib.FCondition, aCalib.FName);
}

std::vector<TCalib*> TCMScheme::GetCalibsWithConditionOf(const TVariable& aVariable) const
{
    std::vector<TCalib*> result;
    for (const auto& calib : FCalibs) {
        const auto named = GetConditionVariables(*calib);
        if (std::find(named.begin(), named.end(), &aVariable) != named.end())
            result.push_back(calib.get());
    }
    return result;
}

std::vector<TVariable*> TCMScheme::GetVariablesWithConditionOf(const TVariable& aVariable) const
{
    std::vector<TVariable*> result;
    for (const auto& variable : FVariables) {
        // Skips the variable itself, so a condition on its own value does not list it as its own
        // dependent.
        if (variable.get() == &aVariable)
            continue;
        const auto named = GetConditionVariables(*variable);
        if (std::find(named.begin(), named.end(), &aVariable) != named.end())
            result.push_back(variable.get());
    }
    return result;
}

std::vector<TVariable*> TCMScheme::GetVariablesWithCondition() const
{
    std::vector<TVariable*> result;
    for (const auto& variable : FVariables) {
        // Only FCondition is examined here; a variable with only FStrictCondition is not listed.
        if (!variable->FCondition.empty())
            result.push_back(variable.get());
    }
    return result;
}

int TCMScheme::GetVariablesWithConditionCount() const
{
    return static_cast<int>(GetVariablesWithCondition().size());
}

std::vector<TVariable*> TCMScheme::GetConditionalVariables() const
{
    std::vector<TVariable*> result;
    for (const auto& variable : FVariables) {
        // A variable named by several conditions appears once, in order of first appearance.
        for (TVariable* named : GetConditionVariables(*variable))
            AppendUnique(result, named);
    }
    return result;
}

int TCMScheme::GetConditionalVariablesCount() const
{
    return static_cast<int>(GetConditionalVariables().size());
}

void TCMScheme::AssertConditionalVariablesNamesAreUnique() const
{
    for (const TVariable* variable : GetConditionalVariables()) {
        // A name used in a condition must belong to exactly one variable; otherwise FindVariable
        // would silently pick the first.
        if (GetVariables(variable->FName).size() > 1)
            throw Exception(SchemeFormat(C_CONDITION_VARIABLE_NAME_NOT_UNIQUE, {variable->FName}));
    }
}

void TCMScheme::AssertConditionsAreWellFormed() const
{
    for (const auto& variable : FVariables) {
        for (const auto& condition : variable->FCondition) {
            // Both calls throw on a bad condition; their results are discarded, so this is
            // validation only.
            ConditionVariable(condition, variable->FName);
            ParseConditionTest(condition, variable->FName);
        }
    }
}

// ---- Descriptors --------------------------------------------------------------------------------

bool TCMScheme::DescriptorInConfigExists() const
{
    return FDescriptorInConfig->DescriptorExists();
}

std::vector<TVariable*> TCMScheme::GetDescriptorInConfigVariables() const
{
    std::vector<TVariable*> result;
    for (const auto& descriptor : FDescriptorInConfig->FDescriptors) {
        // Descriptor lists are concatenated, so a variable used by two descriptors appears twice.
        const auto variables = descriptor->GetVariables();
        result.insert(result.end(), variables.begin(), variables.end());
    }
    return result;
}

// Every declared variable, not only those whose condition passes now: a condition that holds
// later must not make a name ambiguous.
bool TCMScheme::DescriptorInConfigVariablesNamesAreUnique() const
{
    std::vector<TVariable*> variables;
    for (const auto& descriptor : FDescriptorInConfig->FDescriptors) {
        // Declared variables are used rather than GetVariables, so the check covers every variable
        // a descriptor names.
        const auto declared = descriptor->GetDeclaredVariables();
        variables.insert(variables.end(), declared.begin(), declared.end());
    }
    return std::all_of(variables.begin(), variables.end(),
                       [&](const TVariable* aVariable) { return GetVariables(aVariable->FName).size() == 1; });
}

bool TCMScheme::VariableIsUsedInDescriptorInConfig(const TVariable& aVariable) const
{
    const auto variables = GetDescriptorInConfigVariables();
    return std::find(variables.begin(), variables.end(), &aVariable) != variables.end();
}

// Depth-first walk from aVariable through the variables whose conditions name it, then their
// dependents in turn. The result is true as soon as one of them is a descriptor variable. If b's
// condition names a and b is in a descriptor, a is influencing.
bool TCMScheme::VariableIsInfluencingDescriptorInConfig(const TVariable& aVariable) const
{
    const auto used = GetDescriptorInConfigVariables();
    std::set<const TVariable*> examined;
    std::vector<const TVariable*> pending = {&aVariable};
    while (!pending.empty()) {
        const TVariable* variable = pending.back();
        pending.pop_back();
        // A variable already examined is skipped, so cyclic conditions such as a naming b and b
        // naming a still end.
        if (!examined.insert(variable).second)
            continue;
        if (std::find(used.begin(), used.end(), variable) != used.end())
            return true;
        for (const TVariable* dependent : GetVariablesWithConditionOf(*variable))
            pending.push_back(dependent);
    }
    return false;
}
