#pragma once
// A served port: one local serial port path bound to one line of one converter, and its
// section in the service's configuration file:
//   [/dev/rd6/ttyS1]
//   Interface=usb
//   TechNumber=12345678
//   IPAddress=
//   UDPPort=0
//   RD6Interface=1
// A USB section still carries IPAddress and UDPPort, an Ethernet one TechNumber: the kind
// alone says which of them count.
#include "ExchangeInterfaceLinuxUnit.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

// Where new ports go.
inline constexpr const char* CDefaultPortDirectory = "/dev/rd6";
// The service's configuration file, on every write: root's, readable by every user (-l, -s and
// the configurator read it).
inline constexpr mode_t CRD6DConfigFileMode = 0644;

struct TRD6Settings {
    TExchangeInterface ExchangeInterface;  // kind 2 (USB, by tech number) or 3 (Ethernet UDP, by IP)
    int32_t RD6Interface = 0;              // the converter's line: 0 RS-232, 1 RS-485
    std::string VCP;                       // the local port path, also the section name
    int32_t VCPInitialized = 0;            // 1 once the service made the port; never saved or loaded

    // Defaults of a new port: Ethernet 192.168.1.240:1337 (tech number 10000000), RS-232, and
    // the first "<aPortDirectory>/ttyS<n>" (n = 1, 2, ...) at which there is neither a file nor
    // a symlink (a dangling one counts; a directory does not). The serial and TCP link fields
    // stay as they were.
    void Initialize(const std::string& aPortDirectory = CDefaultPortDirectory);

    // "[USB] 12345678", "[Ethernet] 10.0.0.5", or "---" for any other kind.
    std::string CreateExchangeInterfaceDescription() const;
    // "usb: 12345678", "eth: 10.0.0.5", or "---".
    std::string CreateBriefExchangeInterfaceDescription() const;

    // The first field that may not be saved or served, with its value as text: the path
    // (through the port path validator), the line (0 or 1), the kind (2 or 3), the field that
    // reaches the converter (8 ASCII digits for USB, a canonical IPv4 address for Ethernet),
    // and the other of the two, which may be empty. The one rule; each program words it.
    struct TInvalidField {
        enum class TKind { None, Path, RemoteInterface, ExchangeInterface, TechNumber, IPAddress };
        TKind Kind = TKind::None;
        std::string Value;
    };
    TInvalidField InvalidField() const;
    // The text "rd6d -a" gives for InvalidField(), or empty. Loaders skip a section whose
    // record gives a text here.
    std::string InvalidFieldText() const;

    // Writes the port's section into the configuration file, keeping the other sections and
    // any other keys of this one. Refused with Exception, the file untouched, when
    // InvalidFieldText() is not empty or another section's name differs from VCP only in
    // letter case. The file is locked (TIniFileEditLock) from before it is read until it has
    // been replaced atomically.
    void Save(const std::string& aRD6DConfigFile) const;
    // The same checks and section, written into an INI the caller loaded and will write back
    // under its own edit lock (the control socket's "add" and `rd6d -a` check more first).
    void Save(TMemIniFile& aMemIniFile) const;
    // Section aVCP of the file (a missing file or section gives kind 0 and the defaults).
    // FUDPPort is always 1337; RD6Interface keeps its value when the key is missing;
    // VCPInitialized is never touched.
    void Load(const std::string& aRD6DConfigFile, const std::string& aVCP);
    void Load(const TCustomIniFile& aMemIniFile, const std::string& aVCP);
};
using PRD6Settings = TRD6Settings*;

// Raises Exception with InvalidFieldText() when it is not empty: the check loaders run on each
// section before serving it.
void CheckRD6Settings(const TRD6Settings& aSettings);

// The refusal texts, as "rd6d -a" words them.
std::string InvalidPathText(const std::string& aPath);
std::string InvalidRemoteInterfaceText(const std::string& aLine);
std::string InvalidExchangeInterfaceText(const std::string& aKind);
std::string InvalidTechNumberText(const std::string& aTechNumber);
std::string InvalidIPAddressText(const std::string& aIPAddress);
std::string CaseTwinPathText(const std::string& aPath);

// Something already lies at a port path: a file or a symlink, dangling or not (the symlink is
// not followed); a directory does not count.
bool PortPathTaken(const std::string& aPath);

// Exactly 8 ASCII digits.
bool IsValidTechNumber(const std::string& aTechNumber);

// Equal once ASCII letters are folded, as the INI file compares section names, but not equal.
bool IsCaseTwin(const std::string& aLeft, const std::string& aRight);
