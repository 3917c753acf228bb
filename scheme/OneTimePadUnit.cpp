/*
 * Decodes protected scheme bytes with the fixed pad and hands the text to TPlainMemIniFile. The
 * file loader only reads bytes and defers to the stream loader, so both paths decode and drop
 * lines the same way.
 */
#include "OneTimePadUnit.h"

#include "ExceptionUnit.h"
#include "PosixUtilityUnit.h"
#include "TextFileUnit.h"

#include <cerrno>

// Every protected scheme depends on these exact bytes: changing any of them makes existing files
// decode to different text.
const TOTPKey COneTimePadKey = {
    0xFE, 0xB5, 0x6D, 0xFB, 0x49, 0xD2, 0xD0, 0x6B, 0x49, 0xB9, 0xEE, 0x15, 0x7F, 0x31, 0x2B, 0x74,
    0x32, 0xF9, 0x77, 0x8F, 0x08, 0x35, 0xE9, 0xAE, 0x9D, 0xD2, 0x56, 0x83, 0xD9, 0x63, 0xA2, 0x29,
};

std::vector<uint8_t> ApplyOneTimePad(std::span<const uint8_t> aStream, const TOTPKey& aKey)
{
    std::vector<uint8_t> result(aStream.size());
    for (size_t i = 0; i < aStream.size(); ++i)
        result[i] = static_cast<uint8_t>(aStream[i] ^ aKey[i % aKey.size()]);
    return result;
}

std::unique_ptr<TPlainMemIniFile> LoadOneTimePadIniStream(std::span<const uint8_t> aStream)
{
    const std::vector<uint8_t> decoded = ApplyOneTimePad(aStream, COneTimePadKey);
    auto iniFile = std::make_unique<TPlainMemIniFile>(std::span<const uint8_t>(decoded));
    const std::vector<std::string> lines = iniFile->Strings();
    // The stream constructor keeps every line. Passing them back through SetStrings is what drops
    // the leading blank and comment lines, as the file constructor does.
    iniFile->SetStrings(lines);
    return iniFile;
}

std::unique_ptr<TPlainMemIniFile> LoadOneTimePadIniFile(const std::string& aFile)
{
    std::string content;
    if (!ReadWholeFile(aFile, content))
        throw Exception("Cannot read file \"" + aFile + "\": " + ErrorText(ENOENT));
    return LoadOneTimePadIniStream(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
}
