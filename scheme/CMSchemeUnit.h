#pragma once
// TCMScheme: one configuration scheme loaded from its INI text. What it fits (link kinds,
// product IDs, firmware versions), where its reports and configuration files go, the
// tech-number variable, and the rows of the grid: separators and typed variables in file
// order, with the conditions that grey variables out. A scheme is built by one of the named
// factories and is then complete; a failed load throws and leaves nothing behind.
#include "ArrayClassHelperUnit.h"
#include "VariableRegistryUnit.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

class TDescriptorInConfig;
class TDescriptorInDevice;
class TElementDescriptor;
class TCalib;
class TImages;
class TPlainMemIniFile;
class TSeparator;
class TVariable;
class TSchemeUserInterface;

// One row of the grid: a separator or a variable (neither owned).
struct TSchemeListElement {
    TSeparator* Separator = nullptr;
    TVariable* Variable = nullptr;
};

class TCMScheme {
public:
    // Link kinds 0..255 (the codes of the exchange front end).
    using TExchangeInterfacesSet = std::bitset<256>;

    // ---- Construction ---------------------------------------------------------------------
    // A scheme file. A name ending exactly in ".otp" is read through the pad and counts as
    // protected; any other file counts as protected when aTreatAsDecrypted says so. A missing
    // plain file loads as an empty text (and fails for want of [TechNumber]); a missing or
    // unreadable ".otp" raises Exception naming the path and the error.
    static std::unique_ptr<TCMScheme> FromFile(const std::string& aFile, bool aTreatAsDecrypted,
                                               const TVariableRegistry& aRegistry = StandardVariableRegistry());
    // A scheme text protected with the pad; always protected.
    static std::unique_ptr<TCMScheme> FromProtectedStream(std::span<const uint8_t> aBytes,
                                                          const TVariableRegistry& aRegistry = StandardVariableRegistry());
    // A plain scheme text built into the program; always protected.
    static std::unique_ptr<TCMScheme> FromResource(std::span<const uint8_t> aBytes,
                                                   const TVariableRegistry& aRegistry = StandardVariableRegistry());
    // An INI object, taken over.
    static std::unique_ptr<TCMScheme> FromIni(std::unique_ptr<TPlainMemIniFile> aPlainMemIniFile,
                                              bool aTreatAsDecrypted,
                                              const TVariableRegistry& aRegistry = StandardVariableRegistry());
    ~TCMScheme();
    TCMScheme(const TCMScheme&) = delete;
    TCMScheme& operator=(const TCMScheme&) = delete;

    // What a scheme file or INI object allows, without building a scheme. The INI forms
    // consume the keys they read.
    static TExchangeInterfacesSet LoadExchangeInterfaces(TPlainMemIniFile& aPlainMemIniFile);
    static TExchangeInterfacesSet LoadExchangeInterfaces(const std::string& aFile);
    static std::vector<int32_t> LoadAllowedPIDs(TPlainMemIniFile& aPlainMemIniFile);
    static std::vector<int32_t> LoadAllowedPIDs(const std::string& aFile);
    static std::vector<int32_t> LoadAllowedMajorVersions(TPlainMemIniFile& aPlainMemIniFile);
    static std::vector<int32_t> LoadAllowedMajorVersions(const std::string& aFile);
    // The members of a set in ascending order.
    static std::vector<int32_t> ToIntegerArray(const TExchangeInterfacesSet& aSet);

    // ---- Fields ---------------------------------------------------------------------------
    std::string FReportsFolder;  // [Folders] ReportsL
    std::string FConfigsFolder;  // [Folders] ConfigsL
    std::string FSchemeFileName;  // file name without folder and extension; empty unless from a file
    std::string FSchemeFilePath;
    bool FDecrypted = false;  // counts as protected
    std::string FConfigFilePath;
    std::string FConfigExtension;
    bool FChanged = false;  // the caller raises it when values were edited
    bool FPromptConfigSave = false;
    std::vector<std::string> FTitles;
    std::string FComment;
    int32_t FVersion = -1;
    TGUID FGUID {};
    bool FDeprecated = false;
    TExchangeInterfacesSet FExchangeInterfaces;
    std::vector<int32_t> FAllowedPIDs;
    std::vector<int32_t> FAllowedMajorVersions;
    std::unique_ptr<TVariable> FTechNumber;        // not among FVariables
    std::vector<TSchemeListElement> FListElements;  // the grid's rows in file order
    std::vector<std::unique_ptr<TVariable>> FVariables;
    std::vector<std::unique_ptr<TSeparator>> FSeparators;
    std::unique_ptr<TVariable> FCheckSum;  // null without [CheckSum]
    // The descriptor as last read from a device, and the descriptors the scheme declares
    // ([Descriptor\...] sections); both always present.
    std::unique_ptr<TDescriptorInDevice> FDescriptorInDevice;
    std::unique_ptr<TDescriptorInConfig> FDescriptorInConfig;
    std::vector<std::unique_ptr<TCalib>> FCalibs;  // [Calib] entries of an unprotected scheme
    std::unique_ptr<TImages> FImages;              // always there; empty without [Images]
    bool FIgnoreFactoryOnly = false;
    bool FIgnoreRequirements = false;
    // The random defaults draw from it; tests seed it.
    std::mt19937 FRandom;

    // Factory-only variables and separators are hidden and not written.
    bool FactoryOnlyRuleInForce() const { return FDecrypted && !FIgnoreFactoryOnly; }

    // The engine's way to the user (not owned). UserInterface() raises Exception when none is set.
    void SetUserInterface(TSchemeUserInterface* aUserInterface) { FUserInterface = aUserInterface; }
    TSchemeUserInterface& UserInterface() const;

    // ---- Files and folders ----------------------------------------------------------------
    // "<home>/<program>/" for a protected scheme or without [Folders] ReportsL, else that
    // folder as written; created with its parents (a failure shows when the file is written).
    // "<home>/<program>/", not created; Exception when the user has no home folder.
    std::string GetHomeProgramFolder() const;
    std::string GetReportsFolder() const;
    std::string GetConfigsFolder() const;
    // "<folder><tech number>.<program base name>.log". A tech number with anything but the
    // digits 0-9 gives "<folder>invalid_technum.<program base name>.log".
    std::string GetReportFile() const;
    // "<folder><tech number>.<extension>", with the same rule for tech numbers.
    std::string GetConfigFile() const;
    // Protected: "<home>/<program>/preferences.ini", nothing created. Otherwise
    // "<documents>/<program base name>/<scheme file name>.ini" with that folder created; the
    // home folder stands in for a documents folder the desktop does not name.
    std::string GetPreferencesFile() const;

    // ---- Values ---------------------------------------------------------------------------
    // Every variable to its default, the tech number first; forgets the configuration file and
    // the bytes of the descriptor read from a device.
    void Default();
    // [Config], one key per variable name, the tech number first. Variables that share a name
    // share its key: the one saved last gives its value, and loading gives that value to all.
    // Texts that hold NUL, CR or LF before their trailing zeros, which an INI line cannot
    // carry, go to [ConfigEscaped] (VariableStringUnit).
    void SaveConfig(const std::string& aFile);
    void LoadConfig(const std::string& aFile);
    // What a write would still have to do: nothing while FChanged is False.
    std::vector<TVariable*> PendingVariables() const;
    std::vector<TVariable*> GetOverlookedRequiredVariables() const;

    // ---- Look-ups -------------------------------------------------------------------------
    std::string GetTitle() const;
    // The first variable called exactly aName, or null.
    TVariable* FindVariable(const std::string& aName) const;
    std::vector<TVariable*> GetVariables(const std::string& aName) const;
    std::vector<TVariable*> GetVariables() const;
    bool GetIntegerVariableValue(const std::string& aName, int32_t& aValue) const;
    bool GetFloatVariableValue(const std::string& aName, float& aValue) const;
    int GetSectionsCount() const;
    // Some calibration entry finds a calibration file for the tech number's current value.
    bool AnyCalibExist() const;
    // The variables of the last separator called exactly aSectionName.
    std::vector<TVariable*> GetSectionVariables(const std::string& aSectionName) const;

    // ---- Conditions -----------------------------------------------------------------------
    // One condition of the object named aName.
    bool CheckCondition(const std::string& aCondition, const std::string& aName) const;
    // A variable's conditions combined (True without any).
    bool CheckCondition(const TVariable& aVariable) const;
    std::vector<TVariable*> GetConditionVariables(const std::vector<std::string>& aConditions,
                                                  const std::string& aName) const;
    std::vector<TVariable*> GetConditionVariables(const TVariable& aVariable) const;
    // The same for a calibration entry's conditions, with its name in the messages.
    bool CheckCondition(const TCalib& aCalib) const;
    std::vector<TVariable*> GetConditionVariables(const TCalib& aCalib) const;
    // Every calibration entry naming aVariable in a condition, in order, each once.
    std::vector<TCalib*> GetCalibsWithConditionOf(const TVariable& aVariable) const;
    // Every other variable naming aVariable in a condition, in scheme order, each once.
    std::vector<TVariable*> GetVariablesWithConditionOf(const TVariable& aVariable) const;
    std::vector<TVariable*> GetVariablesWithCondition() const;
    int GetVariablesWithConditionCount() const;
    // The variables named in any variable's conditions, each once, in order of first mention.
    std::vector<TVariable*> GetConditionalVariables() const;
    int GetConditionalVariablesCount() const;
    void AssertConditionalVariablesNamesAreUnique() const;
    // Parses every condition of every variable in full, with the same errors evaluation would
    // raise, so a malformed one fails the load rather than a later paint of the grid.
    void AssertConditionsAreWellFormed() const;

    // ---- Descriptors ----------------------------------------------------------------------
    bool DescriptorInConfigExists() const;
    // The variables the declared descriptors refer to, descriptor after descriptor, repeats kept.
    std::vector<TVariable*> GetDescriptorInConfigVariables() const;
    // Each variable they declare, whatever its condition, is the only one of its name.
    bool DescriptorInConfigVariablesNamesAreUnique() const;
    // aVariable itself is among them (the grid marks its row).
    bool VariableIsUsedInDescriptorInConfig(const TVariable& aVariable) const;
    // It is used, or a variable whose conditions name it is influencing, followed through the
    // chain of conditions; each variable is examined once, so cycles end.
    bool VariableIsInfluencingDescriptorInConfig(const TVariable& aVariable) const;

private:
    explicit TCMScheme(const TVariableRegistry& aRegistry);
    static std::unique_ptr<TCMScheme> Load(std::unique_ptr<TPlainMemIniFile> aPlainMemIniFile, bool aDecrypted,
                                           const TVariableRegistry& aRegistry, const std::string& aFile = {});

    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile);
    void LoadTechNumber(TPlainMemIniFile& aPlainMemIniFile);
    void LoadVariablesSchemes(TPlainMemIniFile& aPlainMemIniFile);
    void LoadSeparator(TPlainMemIniFile& aPlainMemIniFile);
    // A variable of the class the Type word names, loaded from aSection; C_UNKNOWN_VARIABLE_TYPE
    // with aName and the word when the registry has none.
    std::unique_ptr<TVariable> CreateVariable(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection,
                                              const std::string& aTypeWord, const std::string& aName);
    // Steps that come with device descriptors and calibration programs.
    void LoadDescriptorsSchemes(TPlainMemIniFile& aPlainMemIniFile);
    // The variable named by aKey in the first section aSection, that key line consumed; null
    // when the key is absent. C_DESCRIPTOR_VARIABLE_NOT_FOUND for a name no variable has,
    // C_DESCRIPTOR_VARIABLE_WRONG_TYPE for one not of aClassName or a class descending from it.
    TVariable* LoadDescriptorVariable(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection,
                                      const std::string& aKey, const char* aClassName);
    // Every such key line in file order, appended to aList.
    void LoadDescriptorVariables(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection,
                                 const std::string& aKey, std::vector<TVariable*>& aList, const char* aClassName);
    // "Error", "State" (lists) and "Config" (any variable) of the first section aSection.
    void LoadElementDescriptor(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection,
                               TElementDescriptor& aDescriptor);
    void LoadCalibsSchemes(TPlainMemIniFile& aPlainMemIniFile);
    void LoadImagesSchemes(TPlainMemIniFile& aPlainMemIniFile);

    // The variable a condition names; C_CONDITION_VARIABLE_NOT_FOUND when there is none.
    TVariable* ConditionVariable(const std::string& aCondition, const std::string& aName) const;
    // The home-folder rule or the given folder, created.
    std::string FolderFor(const std::string& aGivenFolder) const;
    // The tech number as it may stand in a file name, or "invalid_technum".
    std::string TechNumberForFileName() const;

    const TVariableRegistry& FRegistry;
    TSchemeUserInterface* FUserInterface = nullptr;
};
