#pragma once
// Protected scheme files (".otp") and protected scheme streams: the text XORed with a fixed
// 32-byte pad. This is obfuscation, not protection: the pad is in the program.
#include "PlainMemIniFiles.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

using TOTPKey = std::array<uint8_t, 32>;

// The program's pad, for protecting scheme files and for reading them.
extern const TOTPKey COneTimePadKey;

// Byte k of aStream XORed with aKey[k mod 32]. Its own inverse.
std::vector<uint8_t> ApplyOneTimePad(std::span<const uint8_t> aStream, const TOTPKey& aKey);

// The scheme INI object of a protected stream: decoded with COneTimePadKey, its text read as
// a file is (a byte-order mark decides the encoding, else UTF-8), the leading blank and
// comment lines dropped.
std::unique_ptr<TPlainMemIniFile> LoadOneTimePadIniStream(std::span<const uint8_t> aStream);
// The same for the content of a file. A missing or unreadable file raises Exception naming
// the path and the error.
std::unique_ptr<TPlainMemIniFile> LoadOneTimePadIniFile(const std::string& aFile);
