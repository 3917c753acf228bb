/*
 * Builds and reads the descriptor block kept in a device's memory. A declared descriptor tree is
 * packed into compact JSON, converted to UTF-16LE, deflated with zlib and framed by a header of
 * magic, version and a 16-bit length. WriteToDevice sends that area. Reading runs the other way:
 * ReadFromDevice fetches the header, then the block it announces. Assign then inflates the block
 * and converts it back to UTF-8 JSON, keeping a decode error as text instead of throwing. Packing
 * keeps only variables whose condition passes, while the collection functions can list either
 * those or every declared one.
 */
#include "DescriptorUnit.h"

#include "BytesRecordHelperUnit.h"
#include "ExceptionUnit.h"
#include "JsonUtilityUnit.h"
#include "QRCMConstantsUnit.h"
#include "UnicodeTextUnit.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

using TJSON = nlohmann::ordered_json;

// aFormat holds one "%d".
std::string FormatNumber(const char* aFormat, int aNumber)
{
    std::array<char, 256> text {};
    // snprintf truncates to the buffer and always ends it with a zero.
    std::snprintf(text.data(), text.size(), aFormat, aNumber);
    return text.data();
}

std::string VersionText(int aMajor, int aMinor)
{
    return std::to_string(aMajor) + "." + std::to_string(aMinor);
}

bool Counts(const TVariable* aVariable, bool aPassingOnly)
{
    // A null slot never counts; with aPassingOnly false every present variable does.
    return aVariable != nullptr && (!aPassingOnly || aVariable->CheckCondition());
}

void AppendCounting(std::vector<TVariable*>& aList, const std::vector<TVariable*>& aVariables, bool aPassingOnly)
{
    for (TVariable* variable : aVariables) {
        if (Counts(variable, aPassingOnly))
            aList.push_back(variable);
    }
}

TJSON VariableObject(const TVariable& aVariable)
{
    TJSON object = TJSON::object();
    aVariable.PackDescriptorJSON(object);
    return object;
}

// The objects of the variables whose condition passes; nothing added for none.
void PackVariables(TJSON& aJSONObject, const char* aKey, const std::vector<TVariable*>& aVariables)
{
    TJSON array = TJSON::array();
    for (const TVariable* variable : aVariables) {
        if (variable->CheckCondition())
            array.push_back(VariableObject(*variable));
    }
    // An empty array is left out, so a descriptor with no passing configs has no "configs" key at
    // all.
    if (!array.empty())
        aJSONObject[aKey] = std::move(array);
}

void AppendUtf16Unit(std::vector<uint8_t>& aBytes, char32_t aUnit)
{
    // Low byte first: unit 0x0410 gives 0x10, then 0x04.
    aBytes.push_back(static_cast<uint8_t>(aUnit & 0xFF));
    aBytes.push_back(static_cast<uint8_t>(aUnit >> 8));
}

} // namespace

// ---- Pure conversions -------------------------------------------------------------------------

std::vector<uint8_t> Utf8ToUtf16LE(const std::string& aText)
{
    std::vector<char32_t> codePoints;
    // Invalid UTF-8 throws rather than being replaced, so the bytes sent always match the text.
    if (!DecodeUtf8(aText, codePoints))
        throw Exception(C_DESCRIPTOR_TEXT_NOT_UTF8);
    std::vector<uint16_t> units;
    units.reserve(codePoints.size());
    for (const char32_t codePoint : codePoints)
        AppendUtf16(units, codePoint);
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (const uint16_t unit : units)
        AppendUtf16Unit(bytes, unit);
    return bytes;
}

bool Utf16LEToUtf8(std::span<const uint8_t> aBytes, std::string& aText)
{
    aText.clear();
    // An odd byte count cannot be whole 16-bit units; false leaves aText empty.
    if (aBytes.size() % 2 != 0)
        return false;
    std::vector<uint16_t> units(aBytes.size() / 2);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<uint16_t>(aBytes[2 * i] | (aBytes[2 * i + 1] << 8));
    bool wellFormed = true;
    aText = Utf16ToUtf8(units, wellFormed);
    // A malformed sequence yields false and an empty text rather than a partial one.
    if (!wellFormed)
        aText.clear();
    return wellFormed;
}

std::vector<uint8_t> CompressDescriptorText(std::span<const uint8_t> aBytes)
{
    // compressBound gives the worst-case output size, so a single compress2 call fits; the vector
    // is then cut to the real length.
    uLongf size = compressBound(static_cast<uLong>(aBytes.size()));
    std::vector<uint8_t> result(size);
    const int status = compress2(result.data(), &size, aBytes.data(), static_cast<uLong>(aBytes.size()),
                                 Z_DEFAULT_COMPRESSION);
    if (status != Z_OK)
        throw Exception(C_DESCRIPTOR_DECODE_CORRUPT);
    result.resize(size);
    return result;
}

bool DecodeDescriptorBlock(std::span<const uint8_t> aBlock, std::string& aJSON, std::string& aError)
{
    aJSON.clear();
    aError.clear();
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK) {
        aError = C_DESCRIPTOR_DECODE_CORRUPT;
        return false;
    }
    // zlib reads the block in place and never writes it.
    stream.next_in = const_cast<Bytef*>(aBlock.data());
    stream.avail_in = static_cast<uInt>(aBlock.size());
    std::vector<uint8_t> text;
    std::array<uint8_t, 16384> chunk {};
    int status = Z_OK;
    // Inflates in 16 KiB chunks, appending what each call produced, until the stream ends, fails
    // or passes the size cap.
    while (status == Z_OK) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        text.insert(text.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
        // The cap is checked after each chunk, so at most one chunk past it is held before the
        // loop stops.
        if (text.size() > CDescriptorMaxJSONBytes) {
            aError = FormatNumber(C_DESCRIPTOR_DECODE_TOO_LONG, static_cast<int>(CDescriptorMaxJSONBytes));
            break;
        }
        // Without input left and without the stream's end the block was cut short.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            status = Z_BUF_ERROR;
    }
    // Reached on every path after a successful init, the size-cap break included, so zlib's state
    // is always freed.
    inflateEnd(&stream);
    if (!aError.empty())
        return false;
    // Z_BUF_ERROR, from zlib or from the cut-short test, means truncated; any other status short
    // of the stream's end means corrupt.
    if (status != Z_STREAM_END) {
        aError = status == Z_BUF_ERROR ? C_DESCRIPTOR_DECODE_TRUNCATED : C_DESCRIPTOR_DECODE_CORRUPT;
        return false;
    }
    // The checks run in order: odd length, then UTF-16, then empty. A block that inflates to
    // nothing passes the first two and fails as empty.
    if (text.size() % 2 != 0) {
        aError = C_DESCRIPTOR_DECODE_ODD_LENGTH;
        return false;
    }
    if (!Utf16LEToUtf8(text, aJSON)) {
        aJSON.clear();
        aError = C_DESCRIPTOR_DECODE_NOT_UTF16;
        return false;
    }
    if (aJSON.empty()) {
        aError = C_DESCRIPTOR_DECODE_EMPTY;
        return false;
    }
    return true;
}

// ---- Declared descriptors ---------------------------------------------------------------------

std::vector<TVariable*> TDescriptor::GetVariables() const
{
    std::vector<TVariable*> result;
    // True keeps only variables whose condition passes; GetDeclaredVariables passes false to keep
    // every present one.
    CollectVariables(result, true);
    return result;
}

std::vector<TVariable*> TDescriptor::GetDeclaredVariables() const
{
    std::vector<TVariable*> result;
    CollectVariables(result, false);
    return result;
}

void TElementDescriptor::CollectVariables(std::vector<TVariable*>& aList, bool aPassingOnly) const
{
    // The order is configs, errors, states; the derived descriptors append their own members after
    // these.
    AppendCounting(aList, FConfigs, aPassingOnly);
    AppendCounting(aList, FErrors, aPassingOnly);
    AppendCounting(aList, FStates, aPassingOnly);
}

void TElementDescriptor::PackJSON(TJSON& aJSONObject) const
{
    PackVariables(aJSONObject, "configs", FConfigs);
    PackVariables(aJSONObject, "errors", FErrors);
    PackVariables(aJSONObject, "states", FStates);
}

void TParameterDescriptor::CollectVariables(std::vector<TVariable*>& aList, bool aPassingOnly) const
{
    TElementDescriptor::CollectVariables(aList, aPassingOnly);
    if (Counts(FMeasure, aPassingOnly))
        aList.push_back(FMeasure);
}

void TParameterDescriptor::PackJSON(TJSON& aJSONObject) const
{
    TElementDescriptor::PackJSON(aJSONObject);
    if (FMeasure == nullptr)
        return;
    // The measure's members are copied into the parameter's object after the lists, so on a shared
    // key the measure's value wins.
    const TJSON measure = VariableObject(*FMeasure);
    for (const auto& [key, value] : measure.items())
        aJSONObject[key] = value;
}

void TChannelDescriptor::CollectVariables(std::vector<TVariable*>& aList, bool aPassingOnly) const
{
    TElementDescriptor::CollectVariables(aList, aPassingOnly);
    for (const auto& parameter : FParameterDescriptors)
        parameter->CollectVariables(aList, aPassingOnly);
}

void TChannelDescriptor::PackJSON(TJSON& aJSONObject) const
{
    TElementDescriptor::PackJSON(aJSONObject);
    TJSON parameters = TJSON::array();
    for (const auto& parameter : FParameterDescriptors) {
        // A parameter whose measure is absent or fails its condition is left out whole, while the
        // "parameters" array itself is always written, even empty.
        if (!Counts(parameter->FMeasure, true))
            continue;
        TJSON object = TJSON::object();
        parameter->PackJSON(object);
        parameters.push_back(std::move(object));
    }
    aJSONObject["parameters"] = std::move(parameters);
}

void TDeviceDescriptor::CollectVariables(std::vector<TVariable*>& aList, bool aPassingOnly) const
{
    TElementDescriptor::CollectVariables(aList, aPassingOnly);
    for (const auto& channel : FChannelDescriptors)
        channel->CollectVariables(aList, aPassingOnly);
}

void TDeviceDescriptor::PackJSON(TJSON& aJSONObject) const
{
    // Wrapped under "device" with "channels" always present; each channel is written without a
    // condition test of its own.
    TJSON device = TJSON::object();
    TElementDescriptor::PackJSON(device);
    TJSON channels = TJSON::array();
    for (const auto& channel : FChannelDescriptors) {
        TJSON object = TJSON::object();
        channel->PackJSON(object);
        channels.push_back(std::move(object));
    }
    device["channels"] = std::move(channels);
    aJSONObject["device"] = std::move(device);
}

void TStatisticDescriptor::CollectVariables(std::vector<TVariable*>& aList, bool aPassingOnly) const
{
    // Only these six slots are collected, in this order; no base lists are gathered here.
    for (TVariable* variable : {FWriteAddress, FDateTime, FWritePeriod, FTimeToWrite, FOverflow, FTotalSize}) {
        if (Counts(variable, aPassingOnly))
            aList.push_back(variable);
    }
}

void TStatisticDescriptor::PackJSON(TJSON& aJSONObject) const
{
    const std::pair<const char*, TVariable*> members[] = {
        {"writeAddress", FWriteAddress}, {"dateTime", FDateTime}, {"writePeriod", FWritePeriod},
        {"timeToWrite", FTimeToWrite},   {"overflow", FOverflow}, {"totalSize", FTotalSize},
    };
    TJSON statistic = TJSON::object();
    for (const auto& [key, variable] : members) {
        if (!Counts(variable, true))
            continue;
        TJSON object = VariableObject(*variable);
        // The key already names the member, so the variable's "name" is dropped.
        object.erase("name");
        statistic[key] = std::move(object);
    }
    aJSONObject["statistic"] = std::move(statistic);
}

// ---- Containers -------------------------------------------------------------------------------

std::string TDescriptorContainer::GetPrettyJSON() const
{
    return FormatJSON(GetCompactJSON());
}

size_t TDescriptorContainer::GetGZippedJSONSize() const
{
    return GetGZippedJSON().size();
}

std::string TDescriptorInDevice::GetDescriptorVersion() const
{
    return VersionText(FMajorVerison, FMinorVerison);
}

void TDescriptorInDevice::Assign(uint8_t aMajorVersion, uint8_t aMinorVersion, std::vector<uint8_t> aGZippedJSON)
{
    // The versions are stored even when decoding fails; the earlier JSON and error are cleared
    // first so nothing stale remains.
    FMajorVerison = aMajorVersion;
    FMinorVerison = aMinorVersion;
    FGZippedJSON = std::move(aGZippedJSON);
    FCompactJSON.clear();
    FDecodeError.clear();
    // The decode result lands in FCompactJSON or FDecodeError; an empty block leaves both empty.
    if (!FGZippedJSON.empty())
        DecodeDescriptorBlock(FGZippedJSON, FCompactJSON, FDecodeError);
}

namespace {

bool HasMagic(std::span<const uint8_t> aHeader)
{
    // This code reads the header as follows: magic in bytes 0-1, major and minor version in bytes
    // 2 and 3, and the block length in bytes 4-5.
    return aHeader.size() >= CDescriptorHeaderSize && aHeader[0] == CDescriptorMagic[0] &&
           aHeader[1] == CDescriptorMagic[1];
}

size_t BlockLength(std::span<const uint8_t> aHeader)
{
    // Little-endian: bytes 0x34 and 0x12 give 0x1234, a 4660-byte block.
    return aHeader[4] | (size_t(aHeader[5]) << 8);
}

} // namespace

bool TDescriptorInDevice::AssignArea(std::span<const uint8_t> aAreaBytes)
{
    if (!HasMagic(aAreaBytes))
        return false;
    const size_t length = BlockLength(aAreaBytes);
    // An area shorter than the header plus the announced length is refused, leaving the previous
    // descriptor untouched.
    if (aAreaBytes.size() < CDescriptorHeaderSize + length)
        return false;
    const auto block = aAreaBytes.subspan(CDescriptorHeaderSize, length);
    Assign(aAreaBytes[2], aAreaBytes[3], std::vector<uint8_t>(block.begin(), block.end()));
    return true;
}

void TDescriptorInDevice::Clear()
{
    // The versions are kept; only the bytes, the JSON and the error are forgotten.
    FGZippedJSON.clear();
    FCompactJSON.clear();
    FDecodeError.clear();
}

bool TDescriptorInDevice::ReadFromDevice(const TExchangeInterface& aExchangeInterface)
{
    // Two reads: the header first, then exactly the block length it announces, at the offset right
    // after it.
    std::vector<uint8_t> area(CDescriptorHeaderSize);
    if (!ReadDeviceMemory(aExchangeInterface, CDescriptorMemory, 0, area, CDescriptorBlockSize))
        return false;
    if (!HasMagic(area))
        return false;
    area.resize(CDescriptorHeaderSize + BlockLength(area));
    const auto block = std::span<uint8_t>(area).subspan(CDescriptorHeaderSize);
    // A zero length skips the second read; AssignArea then stores an empty block with nothing to
    // decode.
    if (!block.empty() &&
        !ReadDeviceMemory(aExchangeInterface, CDescriptorMemory, CDescriptorHeaderSize, block, CDescriptorBlockSize))
        return false;
    // AssignArea repeats the header checks and does the decoding.
    return AssignArea(area);
}

std::string TDescriptorInConfig::GetCompactJSON() const
{
    TJSON document = TJSON::object();
    // Each descriptor writes its own top-level key into one shared object.
    for (const auto& descriptor : FDescriptors)
        descriptor->PackJSON(document);
    try {
        // Compact output with the strict handler, which throws type_error on invalid UTF-8 in any
        // string; that error is turned into the scheme's own message.
        return document.dump(-1, ' ', false, TJSON::error_handler_t::strict);
    } catch (const TJSON::type_error&) {
        throw Exception(C_DESCRIPTOR_TEXT_NOT_UTF8);
    }
}

std::vector<uint8_t> TDescriptorInConfig::GetGZippedJSON() const
{
    return CompressDescriptorText(Utf8ToUtf16LE(GetCompactJSON()));
}

std::string TDescriptorInConfig::GetDescriptorVersion() const
{
    return VersionText(CDescriptorMajorVersion, CDescriptorMinorVersion);
}

std::vector<uint8_t> TDescriptorInConfig::GetAreaBytes() const
{
    const std::vector<uint8_t> block = GetGZippedJSON();
    // Checked before framing, so an oversize block throws and nothing is written.
    if (block.size() > CDescriptorMaxBlockBytes)
        throw Exception(FormatNumber(C_DESCRIPTOR_TOO_LARGE, static_cast<int>(block.size())));
    const std::array<uint8_t, CDescriptorHeaderSize> header = {
        CDescriptorMagic[0],     CDescriptorMagic[1], CDescriptorMajorVersion, CDescriptorMinorVersion,
        static_cast<uint8_t>(block.size() & 0xFF), static_cast<uint8_t>(block.size() >> 8)};
    std::vector<uint8_t> area(header.begin(), header.end());
    area.resize(CDescriptorHeaderSize + block.size());
    std::copy(block.begin(), block.end(), area.begin() + CDescriptorHeaderSize);
    return area;
}

bool TDescriptorInConfig::WriteToDevice(TExchangeInterface& aExchangeInterface, TLogStrings* aLogStrings) const
{
    // GetAreaBytes may throw, and then no write is attempted and nothing is logged.
    const std::vector<uint8_t> area = GetAreaBytes();
    const bool result = WriteDeviceMemory(aExchangeInterface, CDescriptorMemory, 0, area, CDescriptorBlockSize);
    if (aLogStrings != nullptr) {
        // The log line shows the memory's character, offset 0, the byte count and the bytes in
        // hex, then the result text indexed by the bool, 0 for failure and 1 for success.
        aLogStrings->push_back(GetDescriptorCaption() + " @ " + std::string(1, CDescriptorMemory) + ":0x0 (" +
                               std::to_string(area.size()) + ") = {" + TBytesRecordHelper::ToHexString(area, " ") +
                               "} -> " + C_EXCHANGE_RESULTS[result]);
    }
    return result;
}
