#pragma once
// The rules a port must pass before its section is written or removed: one definition for the
// control socket's "add" and "delete", `rd6d -a` and `-d`, and the configurator, so they never
// disagree. Every function returns the refusal text, or an empty text when the change may go.
#include "TRD6SettingsUnit.h"

#include <string>

class TMemIniFile;

// Who asks for the change. rd6d runs as root and makes each port a symlink at its path, so a
// user other than root (a member of the access group on the control socket) may name only a
// path directly inside the port directory; root (the control socket as uid 0, or `rd6d -a`/`-d`
// editing the file, which only root may write) may name every path the validator accepts.
struct TPortRequester {
    bool Root = true;
    std::string PortDirectory = CDefaultPortDirectory;
};

// The text rules of the port path validator alone (absolute, no "."/".." or empty component,
// no control character, bracket or outer blank, a valid last name): what a path must pass
// even when its directory may be gone.
std::string PortPathTextRefusal(const std::string& aVCP);

// The path of a port to add or replace, in this order: the validator (its reason is given);
// for a requester other than root, the parent must be the port directory; anything but a
// directory at the path (a symlink too, dangling or not) must already be a section of exactly
// that name, the port being replaced; no other section may have the same name without regard
// to ASCII case (the file would take one for the other), nor the same status-block name.
std::string NewPortPathRefusal(const std::string& aVCP, const TMemIniFile& aIniFile,
                               const TPortRequester& aRequester = {});

// Both records name the same converter line: the same link kind (USB or Ethernet), the same
// line, and the same tech number (USB) or IP address (Ethernet). The address the kind does not
// use counts for nothing, since every section carries both; any other link kind is no line.
bool SameConverterLine(const TRD6Settings& aFirst, const TRD6Settings& aSecond);

// A port to add or replace in aIniFile: first NewPortPathRefusal, then the record's fields
// (TRD6Settings::InvalidFieldText), then duplicates: no other section may be the same
// converter line, i.e. the same link kind, the same line, and the same tech number (USB) or IP
// address (Ethernet). The section of the same path is the port being replaced, never a
// duplicate: adding a port again with the same settings succeeds (the configurator's edit
// that changes nothing). A section of the other kind never counts: every section carries both
// addresses, the unused one often a default.
std::string PortAddRefusal(const TRD6Settings& aPort, const TMemIniFile& aIniFile,
                           const TPortRequester& aRequester = {});

// A port to remove: PortPathTextRefusal (its directory may be gone), the port directory for a
// requester other than root, then ""%s": device not found" unless aIniFile has a section of
// exactly that name.
std::string PortDeleteRefusal(const std::string& aVCP, const TMemIniFile& aIniFile,
                              const TPortRequester& aRequester = {});

// The checks above and the write, together under the configuration file's edit lock, so no
// other writer slips a duplicate in between or loses its change. The file is written with
// mode 0644 whoever writes it (CRD6DConfigFileMode). Refused: the file is not touched. A file
// that cannot be read, locked or written raises Exception.
std::string AddPortSection(const std::string& aRD6DConfigFile, const TRD6Settings& aPort,
                           const TPortRequester& aRequester = {});
std::string DeletePortSection(const std::string& aRD6DConfigFile, const std::string& aVCP,
                              const TPortRequester& aRequester = {});

// The refusal texts of these rules, as `rd6d -a` and `-d` word them.
// ""%s": invalid path (/<dir>/.../<name>): <reason>"
std::string RefusedPathText(const std::string& aPath, const std::string& aReason);
// ""usb:12345678 232": device with such parameters already present"
std::string DuplicatePortText(const TRD6Settings& aPort);
// ""%s": device not found"
std::string DeviceNotFoundText(const std::string& aVCP);
