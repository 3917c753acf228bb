#pragma once
// The port commands: -a and -d edit the configuration file and ask a running service to
// reload it with SIGHUP, -l lists the file's ports, -r asks for a reload. None of them uses the
// control socket.
#include "CommandLineUnit.h"
#include "TRD6SettingsUnit.h"

class TMemIniFile;

// The port -a adds, from arguments 2 to 5, checked against the configuration file aIniFile in
// this order, the first failure raising its message (exit 1): the path by the port rules
// (NewPortPathRefusal), the line ("232" or "485"), the kind ("usb" or "ethernet"), then the
// rest of the port rules (PortAddRefusal: the tech number or IP address, duplicates).
// The record carries only what -a sets: the kind, the tech number (USB) or the IP address
// (Ethernet), the line and the path; the other address is empty and the UDP port 0.
TRD6Settings CheckedAddRecord(const TCommandLine& aCommandLine, const TMemIniFile& aIniFile);

// -a / --add
[[noreturn]] void AddCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths);
// -d / --delete
[[noreturn]] void DeleteCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths);
// -l / --list
[[noreturn]] void ListCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths);
// -r / --reload
[[noreturn]] void ReloadCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths);

// The line -l prints for a port.
std::string FormatListLine(const TRD6Settings& aSettings);
