#pragma once
// The link record (how a device is reached: serial line, USB, UDP, TCP, or a channel switch
// in front of a serial line), its INI form and display text, and the exchange front end that
// every device operation of both programs goes through. The front end only dispatches to the
// transport of the link's kind; for the switch kinds it selects the channel first.
#include "ExchangeCacheUnit.h"
#include "IniFilesUnit.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Link kinds.
constexpr int32_t CExchangeInterfaceNull = 0;
constexpr int32_t CExchangeInterfaceCOM = 1;
constexpr int32_t CExchangeInterfaceUSB = 2;
constexpr int32_t CExchangeInterfaceEthernetUDP = 3;
constexpr int32_t CExchangeInterfaceWiFiTCP = 4;
constexpr int32_t CExchangeInterfaceBroker485 = 5;
constexpr int32_t CExchangeInterfaceBroker232 = 6;
constexpr int32_t CExchangeInterfaceBrokerVCP = 7;
constexpr int32_t CExchangeInterfaceCount = 8;

inline constexpr const char* RSExchangeInterfaceSymbolNull = "none";
inline constexpr const char* RSExchangeInterfaceSymbolCOM = "com";
inline constexpr const char* RSExchangeInterfaceSymbolUSB = "usb";
inline constexpr const char* RSExchangeInterfaceSymbolEthernetUDP = "udp";
inline constexpr const char* RSExchangeInterfaceSymbolWiFiTCP = "wifi";
inline constexpr const char* RSExchangeInterfaceSymbolBroker485 = "broker485";
inline constexpr const char* RSExchangeInterfaceSymbolBroker232 = "broker232";
inline constexpr const char* RSExchangeInterfaceSymbolBrokerVCP = "brokervcp";

inline constexpr const char* RSExchangeInterfaceNameNull = "Отсутствует";
inline constexpr const char* RSExchangeInterfaceNameCOM = "RS-232";
inline constexpr const char* RSExchangeInterfaceNameUSB = "USB (HID)";
inline constexpr const char* RSExchangeInterfaceNameEthernetUDP = "Ethernet (UDP/IP)";
inline constexpr const char* RSExchangeInterfaceNameWiFiTCP = "Wi-Fi (TCP/IP)";
inline constexpr const char* RSExchangeInterfaceNameBroker485 = "RS-232 (Коммутатор RS-485)";
inline constexpr const char* RSExchangeInterfaceNameBroker232 = "RS-232 (Коммутатор RS-232)";
inline constexpr const char* RSExchangeInterfaceNameBrokerVCP = "USB (VCP-туннель)";

inline constexpr const char* RSExchangeInterfaceNotSet = "Не задан интерфейс связи с прибором!";
inline constexpr const char* RSNotYetImplemented = "NYI";

// INI symbol and display name of each kind, indexed by kind.
inline constexpr std::array<std::string_view, CExchangeInterfaceCount> CExchangeInterfaceSymbols = {
    RSExchangeInterfaceSymbolNull,      RSExchangeInterfaceSymbolCOM,       RSExchangeInterfaceSymbolUSB,
    RSExchangeInterfaceSymbolEthernetUDP, RSExchangeInterfaceSymbolWiFiTCP, RSExchangeInterfaceSymbolBroker485,
    RSExchangeInterfaceSymbolBroker232, RSExchangeInterfaceSymbolBrokerVCP};
inline constexpr std::array<std::string_view, CExchangeInterfaceCount> CExchangeInterfaceNames = {
    RSExchangeInterfaceNameNull,      RSExchangeInterfaceNameCOM,       RSExchangeInterfaceNameUSB,
    RSExchangeInterfaceNameEthernetUDP, RSExchangeInterfaceNameWiFiTCP, RSExchangeInterfaceNameBroker485,
    RSExchangeInterfaceNameBroker232, RSExchangeInterfaceNameBrokerVCP};

// Defaults of keys missing from an INI section.
inline constexpr const char* CDefaultTechNumber = "10000000";
inline constexpr const char* CDefaultCOMPort = "/dev/ttyS0";
constexpr uint32_t CDefaultCOMSpeed = 9600;
constexpr uint16_t CDefaultCOMAddress = 1;
inline constexpr const char* CDefaultIPAddress = "192.168.0.1";
constexpr uint16_t CDefaultTCPPort = 502;
constexpr uint16_t CDefaultUDPPort = 1337;
inline constexpr const char* CExchangeInterfaceSection = "ExchangeInterface";

// Channel switches.
constexpr uint16_t CBrokerDeviceAddress = 0xFFFF;     // the device behind a switch
constexpr uint16_t CRS485BrokerAddress = 0xFFFE;      // the RS-485 box on the line
constexpr uint16_t CRS485BrokerBlockSize = 16;
constexpr uint32_t CVCPBrokerChannelRegister = 0x20000;  // area R of the USB tunnel converter
inline constexpr const char* CBrokerLockPrefix = "BROKER_";
constexpr uint8_t CDWCommand = 0x56;

// Kind codes a record may save; empty means every kind.
using TExchangeInterfaceKinds = std::vector<int32_t>;

struct TExchangeInterface {
    int32_t FInterface = CExchangeInterfaceNull;
    std::string FTechNumber;
    std::string FCOMPort;
    uint32_t FCOMSpeed = 0;
    uint16_t FCOMAddress = 0;  // device address (kind 1) or switch channel (kinds 5, 6, 7)
    std::string FIPAddress;
    uint16_t FTCPPort = 0;
    uint16_t FUDPPort = 0;

    bool IsSet() const { return FInterface != CExchangeInterfaceNull; }
    bool ComPortBased() const;
    bool TechNumberBased() const;
    bool TCPBased() const { return FInterface == CExchangeInterfaceWiFiTCP; }
    bool UDPBased() const { return FInterface == CExchangeInterfaceEthernetUDP; }
    bool IPAddressBased() const { return TCPBased() || UDPBased(); }

    // "[RS-232] /dev/ttyS0:9600 (1)" and the like; empty for a kind outside 0..7.
    std::string CreateDescription() const;

    // Writes "Interface" and the keys of each available kind (all kinds when aAvailable is
    // empty), whatever the record's own kind. A kind outside 0..7 raises Exception before
    // anything is written.
    void SaveExchangeInterface(TCustomIniFile& aCustomIniFile, const std::string& aSection,
                               const TExchangeInterfaceKinds& aAvailableInterfaces) const;
    // The file overloads edit the file under its edit lock and write it back atomically.
    void SaveExchangeInterface(const std::string& aFile, const std::string& aSection,
                               const TExchangeInterfaceKinds& aAvailableInterfaces) const;
    void SaveExchangeInterface(const std::string& aFile, const std::string& aSection) const;
    void SaveExchangeInterface(const std::string& aFile, const TExchangeInterfaceKinds& aAvailableInterfaces) const;
    void SaveExchangeInterface(const std::string& aFile) const;

    // Every field from the section; a missing or unusable value gives its default. "Interface"
    // is matched without regard to ASCII case; an unknown symbol gives kind 0. An address or
    // port outside 0..65535, or a negative speed, gives the default.
    void LoadExchangeInterface(const TCustomIniFile& aCustomIniFile, const std::string& aSection);
    void LoadExchangeInterface(const std::string& aFile, const std::string& aSection);
};

using PExchangeInterface = const TExchangeInterface*;

struct TExchangeInterfaces {
    std::vector<TExchangeInterface> FExchangeInterfaces;

    // At least one link, and every link set.
    bool IsSet() const;
    // Section S gives one link; then S0, S1, ... give one each while they exist (S0 replaces S).
    void LoadExchangeInterfaces(const TCustomIniFile& aCustomIniFile, const std::string& aSection);
    void LoadExchangeInterfaces(const std::string& aFile, const std::string& aSection);
    // The links' descriptions, one per line, no line feed after the last.
    std::string CreateDescription() const;
    // "<home>/<program>/<aPreffix>Exchange.ini"; the folder is created when missing.
    static std::string GetHomeIniFile(const std::string& aPreffix);
    // A new INI file (mode 0600) in the temporary folder holding the links, one in section
    // "ExchangeInterface", several in "ExchangeInterface0", "ExchangeInterface1", ...; an empty
    // list leaves the file empty. Returns its path.
    std::string CreateTempFile() const;
};

// ---- Channel switches (the caller holds the switch lock) -----------------------------------

// Writes the select code of the channel to the RS-485 box (device 0xFFFE, R:0).
bool SelectRS485BrokerChannel(PExchangeInterface aPExchangeInterface, uint8_t aChannel);
// Clocks the channel into the RS-232 box over the modem lines: RTS the bit (bit 3 first, RTS
// cleared for a 1), a DTR pulse for each. False when the port or any line request fails.
bool SelectRS232BrokerChannel(PExchangeInterface aPExchangeInterface, uint8_t aChannel);
// Sets the USB tunnel converter's channel register (R:0x20000, 32-bit little-endian), writing
// only when it holds another value.
bool SelectVCPBrokerChannel(PExchangeInterface aPExchangeInterface, uint32_t aChannel);

// The select code an RS-485 box takes for a channel (channel 1 is 0xF0).
uint8_t RS485BrokerSelectCode(uint8_t aChannel);

// ---- Exchange front end ---------------------------------------------------------------------
// Kind 0 (and a null link) raises Exception with RSExchangeInterfaceNotSet, sending nothing.
// A kind outside 0..7 gives False. Memory calls give False without traffic for a negative
// size, more than 65535 bytes, a range past 2^32, and on the serial kinds (1, 5, 6, 7) for a
// range that does not end by 0x10000. A block size of 0 raises on the serial kinds before
// any lock or traffic. aBlockSize reaches only the serial transport.

bool ReadDeviceMemory(PExchangeInterface aPExchangeInterface, char aMemory, uint32_t aAddress, void* aPData,
                      int32_t aSize, uint16_t aBlockSize);
bool WriteDeviceMemory(PExchangeInterface aPExchangeInterface, char aMemory, uint32_t aAddress, const void* aPData,
                       int32_t aSize, uint16_t aBlockSize);
bool ReadDeviceMemory(const TExchangeInterface& aExchangeInterface, char aMemory, uint32_t aAddress,
                      std::span<uint8_t> aData, uint16_t aBlockSize);
bool WriteDeviceMemory(const TExchangeInterface& aExchangeInterface, char aMemory, uint32_t aAddress,
                       std::span<const uint8_t> aData, uint16_t aBlockSize);
// Cached bytes come from aUlvasMemoryCaches; only the gaps are read, in address order, each
// added to the cache once read. The first failed gap gives False. A size of 0 is True.
bool ReadDeviceMemoryCached(PExchangeInterface aPExchangeInterface, char aMemory, uint32_t aAddress, void* aPData,
                            int32_t aSize, TUlvasMemoryCaches& aUlvasMemoryCaches, uint16_t aBlockSize);
// One raw command (USB, UDP, TCP). aAnswer is the caller's buffer (an empty span for none);
// aAnswerSize goes in as the transport takes it (UDP and TCP: request bytes in aAnswer) and
// comes back as the answer length. An answer longer than aAnswer gives False. Kind 1 raises
// "NYI"; kinds 5 to 7 select the channel, then raise "NYI".
bool DeviceCommand(PExchangeInterface aPExchangeInterface, uint8_t aCommand, std::span<uint8_t> aAnswer,
                   uint16_t& aAnswerSize);
// "DW" on the serial kinds, command 0x56 on USB, UDP and TCP.
bool SendDWCommand(PExchangeInterface aPExchangeInterface);
// The identification text in code page 1251; aID is emptied first.
bool ReadDeviceID(PExchangeInterface aPExchangeInterface, std::string& aID);
