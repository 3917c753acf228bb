#pragma once
// Device descriptors: a machine-readable account of what a device measures and reports, for
// the maker's laboratory software. A scheme declares which of its variables are the device's
// configuration, errors and states, its measuring channels with their parameters, and its
// statistics log; that declaration packs to a JSON document, compressed and kept in device
// memory area D, from where a device's stored descriptor can be read back.
//
// Area D from address 0, little endian: "QK", major version, minor version, N (16 bits), then
// N bytes of zlib stream holding the compact JSON text as UTF-16LE without a byte-order mark.
#include "DisplayColorUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "VariableUnit.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// ---- Messages -------------------------------------------------------------------------------
inline constexpr const char* C_DESCRIPTOR_VARIABLE_NOT_FOUND = "Некорректный дескриптор \"%s\": переменная \"%s\" не найдена";
inline constexpr const char* C_DESCRIPTOR_VARIABLE_WRONG_TYPE =
    "Неправильный тип использующейся в дескрипторе переменной \"%s\": ожидаемый - %s, фактический - %s";
inline constexpr const char* C_DESCRIPTOR_PARAMETER_NOT_KTL_COMPAIBLE =
    "Название и/или единицы измерения параметра \"%s\" не найдены в списке Kertlab. Проверьте формат "
    "написания (\"<название>, <единицы измерения>\"), раскладку клавиатуры и наличие параметра/единиц "
    "измерения в KTL";
inline constexpr const char* C_DESCRIPTOR_VARIABLE_NAME_NOT_UNIQUE =
    "Имя одной или нескольких использующихся в дескрипторе переменных не уникально";
inline constexpr const char* C_DESCRIPTOR_TOO_LARGE = "Дескриптор слишком велик: %d байт";
inline constexpr const char* C_DESCRIPTOR_TEXT_NOT_UTF8 = "Текст дескриптора не в кодировке UTF-8";
// Why stored bytes give no document (GetDecodeError).
inline constexpr const char* C_DESCRIPTOR_DECODE_CORRUPT = "Сжатый блок дескриптора повреждён";
inline constexpr const char* C_DESCRIPTOR_DECODE_TRUNCATED = "Сжатый блок дескриптора оборван";
inline constexpr const char* C_DESCRIPTOR_DECODE_TOO_LONG = "Текст дескриптора длиннее %d байт";
inline constexpr const char* C_DESCRIPTOR_DECODE_ODD_LENGTH = "Текст дескриптора нечётной длины";
inline constexpr const char* C_DESCRIPTOR_DECODE_NOT_UTF16 = "Текст дескриптора не в кодировке UTF-16";
inline constexpr const char* C_DESCRIPTOR_DECODE_EMPTY = "Текст дескриптора пуст";

inline constexpr const char* CDescriptorInConfigCaption = "Дескриптор в конфигураторе";
inline constexpr const char* CDescriptorInDeviceCaption = "Дескриптор в приборе";

// ---- Area D ---------------------------------------------------------------------------------
inline constexpr char CDescriptorMemory = 'D';
inline constexpr uint8_t CDescriptorMagic[2] = {'Q', 'K'};
inline constexpr size_t CDescriptorHeaderSize = 6;
inline constexpr uint8_t CDescriptorMajorVersion = 1;
inline constexpr uint8_t CDescriptorMinorVersion = 0;
inline constexpr uint16_t CDescriptorBlockSize = 64;
// Header and block go to the device in one memory call, which carries at most 65535 bytes.
inline constexpr size_t CDescriptorMaxBlockBytes = 0xFFFF - CDescriptorHeaderSize;
// Stored bytes never inflate to more than this, whatever they claim.
inline constexpr size_t CDescriptorMaxJSONBytes = 1 << 20;

// ---- Pure conversions -----------------------------------------------------------------------
// UTF-8 to UTF-16LE and back, strictly: malformed input raises Exception (to UTF-16) or gives
// False (from UTF-16: odd length, a lone surrogate).
std::vector<uint8_t> Utf8ToUtf16LE(const std::string& aText);
bool Utf16LEToUtf8(std::span<const uint8_t> aBytes, std::string& aText);
// The zlib stream of aBytes at the default level.
std::vector<uint8_t> CompressDescriptorText(std::span<const uint8_t> aBytes);
// The compact JSON text a stored block holds: the stream is inflated from aBlock alone, to at
// most CDescriptorMaxJSONBytes, and must end within it (bytes after its end are ignored).
// False with the reason in aError, and aJSON empty, when it gives no text.
bool DecodeDescriptorBlock(std::span<const uint8_t> aBlock, std::string& aJSON, std::string& aError);

// ---- What a scheme declares -----------------------------------------------------------------
class TDescriptor {
public:
    virtual ~TDescriptor() = default;
    // The variables it refers to whose condition passes, in document order.
    std::vector<TVariable*> GetVariables() const;
    // Every variable it refers to, whatever the conditions say now.
    std::vector<TVariable*> GetDeclaredVariables() const;
    // Adds its part of the document to aJSONObject.
    virtual void PackJSON(nlohmann::ordered_json& aJSONObject) const = 0;
    // Appends its variables in document order: only those whose condition passes when
    // aPassingOnly is set.
    virtual void CollectVariables(std::vector<TVariable*>& aList, bool aPassingOnly) const = 0;
};

// Configuration, error and state variables of the device, a channel or a parameter (not owned).
class TElementDescriptor : public TDescriptor {
public:
    std::vector<TVariable*> FConfigs;
    std::vector<TVariable*> FErrors;
    std::vector<TVariable*> FStates;

    void CollectVariables(std::vector<TVariable*>& aList, bool aPassingOnly) const override;
    // "configs", "errors", "states": the variables' objects, an empty array left out.
    void PackJSON(nlohmann::ordered_json& aJSONObject) const override;
};

class TParameterDescriptor : public TElementDescriptor {
public:
    TVariable* FMeasure = nullptr;  // a number variable, not owned

    void CollectVariables(std::vector<TVariable*>& aList, bool aPassingOnly) const override;
    // The element members, then the measure's own members in the same object.
    void PackJSON(nlohmann::ordered_json& aJSONObject) const override;
};

class TChannelDescriptor : public TElementDescriptor {
public:
    std::vector<std::unique_ptr<TParameterDescriptor>> FParameterDescriptors;

    void CollectVariables(std::vector<TVariable*>& aList, bool aPassingOnly) const override;
    // The element members and "parameters": the parameters whose measure passes its condition.
    void PackJSON(nlohmann::ordered_json& aJSONObject) const override;
};

class TDeviceDescriptor : public TElementDescriptor {
public:
    std::vector<std::unique_ptr<TChannelDescriptor>> FChannelDescriptors;

    void CollectVariables(std::vector<TVariable*>& aList, bool aPassingOnly) const override;
    // "device": the element members and "channels".
    void PackJSON(nlohmann::ordered_json& aJSONObject) const override;
};

// The statistics log; each variable null when not declared (not owned).
class TStatisticDescriptor : public TDescriptor {
public:
    TVariable* FWriteAddress = nullptr;
    TVariable* FDateTime = nullptr;
    TVariable* FWritePeriod = nullptr;
    TVariable* FTimeToWrite = nullptr;
    TVariable* FOverflow = nullptr;
    TVariable* FTotalSize = nullptr;

    void CollectVariables(std::vector<TVariable*>& aList, bool aPassingOnly) const override;
    // "statistic": each declared variable whose condition passes, its object without "name".
    void PackJSON(nlohmann::ordered_json& aJSONObject) const override;
};

// ---- Containers -----------------------------------------------------------------------------
class TDescriptorContainer {
public:
    virtual ~TDescriptorContainer() = default;

    TDisplayColor FDisplayColor {};

    virtual std::string GetCompactJSON() const = 0;
    virtual std::vector<uint8_t> GetGZippedJSON() const = 0;
    virtual std::string GetDescriptorCaption() const = 0;
    virtual std::string GetDescriptorVersion() const = 0;
    virtual bool DescriptorExists() const = 0;
    virtual bool DescriptorValid() const = 0;

    std::string GetPrettyJSON() const;
    size_t GetGZippedJSONSize() const;
};

// A device's stored descriptor as last read. The document is decoded once, when bytes come in.
class TDescriptorInDevice : public TDescriptorContainer {
public:
    uint8_t FMajorVerison = 0;
    uint8_t FMinorVerison = 0;

    std::string GetCompactJSON() const override { return FCompactJSON; }
    std::vector<uint8_t> GetGZippedJSON() const override { return FGZippedJSON; }
    std::string GetDescriptorCaption() const override { return CDescriptorInDeviceCaption; }
    std::string GetDescriptorVersion() const override;
    bool DescriptorExists() const override { return !FGZippedJSON.empty(); }
    bool DescriptorValid() const override { return !FGZippedJSON.empty() && !FCompactJSON.empty(); }
    // Why stored bytes give no document; empty when they give one or there are none.
    const std::string& GetDecodeError() const { return FDecodeError; }

    // Takes a version and a stored block, and decodes it.
    void Assign(uint8_t aMajorVersion, uint8_t aMinorVersion, std::vector<uint8_t> aGZippedJSON);
    // Takes the header and block of area-D bytes as they start at address 0: False, and
    // nothing changed, when they do not start with the magic or hold fewer than N bytes.
    bool AssignArea(std::span<const uint8_t> aAreaBytes);
    // The stored bytes forgotten; the version stays.
    void Clear();
    // Reads the header, then the N bytes after it; the object changes only when both reads
    // succeed and the magic is right. N = 0 is a descriptor without bytes: True.
    bool ReadFromDevice(const TExchangeInterface& aExchangeInterface);

private:
    std::vector<uint8_t> FGZippedJSON;
    std::string FCompactJSON;
    std::string FDecodeError;
};

// What the scheme declares: the device descriptor first when there is one, then the statistic.
class TDescriptorInConfig : public TDescriptorContainer {
public:
    std::vector<std::unique_ptr<TDescriptor>> FDescriptors;

    // The document; "{}" without descriptors. Exception when a text is not UTF-8.
    std::string GetCompactJSON() const override;
    std::vector<uint8_t> GetGZippedJSON() const override;
    std::string GetDescriptorCaption() const override { return CDescriptorInConfigCaption; }
    std::string GetDescriptorVersion() const override;
    bool DescriptorExists() const override { return !FDescriptors.empty(); }
    bool DescriptorValid() const override { return true; }

    // The bytes that go to area D at 0; C_DESCRIPTOR_TOO_LARGE when they do not fit.
    std::vector<uint8_t> GetAreaBytes() const;
    // Writes GetAreaBytes to area D at 0 and adds its log line to aLogStrings (when given).
    // A descriptor too large raises before any traffic.
    bool WriteToDevice(TExchangeInterface& aExchangeInterface, TLogStrings* aLogStrings) const;
};
