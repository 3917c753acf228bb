#pragma once
// Taking a converter's identification string apart, e.g. "РД-6 r1.004 12345678 PID=1015":
// device name, 8-digit tech number, firmware version rN.NNN and product ID.
// The text is UTF-8 (transports deliver cp1251; callers decode first). Safe from several threads.
#include <string>

// The string without its tags (EAL=, PID=, VID=, tech number, version; any case), trimmed.
std::string StripIDTags(const std::string& aID);
// The first run of 8 digits, or "".
std::string ExtractTechNumber(const std::string& aID);
// The first "r<digit>.<1 to 3 digits>" (lower-case r only), or "".
std::string ExtractVersion(const std::string& aID);
// The digit between "r" and "." of the version, or -1.
int ExtractMajorVersion(const std::string& aID);
// The four hexadecimal digits after "PID=" (any case), or -1.
int ExtractPID(const std::string& aID);
// "name (version)", the name alone without a version, or aID itself when the name is empty.
std::string FormatDeviceName(const std::string& aID);
