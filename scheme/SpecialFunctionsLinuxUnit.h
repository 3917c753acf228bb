#pragma once
// The device procedures scheme variables name by their OnClick, OnWrite and AfterWrite
// keywords.
#include <string>

class TVariableBlob;

// The converter's MAC address tail from its tech number: the blob's bytes become the three
// low bytes, little endian, of tech number - 10000000 (12345678 gives CE CA 23). False, the
// blob unchanged, when the text is not a whole 32-bit number.
bool GenerateMAC(TVariableBlob& aVariable, const std::string& aTechNumber);
