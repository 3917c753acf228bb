#pragma once
// Traffic logs of the transports, for diagnosing a device link: one text file per transport
// in the folder "debug" beside the program's file, named after the program
// (rd6d_exchange_com.txt, rd6d_exchange_tcp.txt, rd6d_exchange_udp.txt).
// Each transport asks its own switch before it logs. All three stay false: nothing in either
// program turns them on, so in normal running nothing is written. Logging never fails a caller:
// a line that cannot be written is lost.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

extern std::atomic<bool> COMTrafficLogEnabled;
extern std::atomic<bool> TCPTrafficLogEnabled;
extern std::atomic<bool> UDPTrafficLogEnabled;

// Directions the transports write.
inline constexpr const char* CLogSent = ">>";
inline constexpr const char* CLogReceived = "<<";
inline constexpr const char* CLogConnected = "<connected>";
inline constexpr const char* CLogTimeout = "<timeout>";

// "HH:MM:SS.mmm", local time, 24 hours.
std::string FormatLogTime(std::chrono::system_clock::time_point aTime);
// "[time]: direction text"
std::string FormatCOMLogLine(const std::string& aTime, const std::string& aDirection, const std::string& aText);
// "[time] host:port: direction " and the bytes as upper-case hex without separators.
std::string FormatNetLogLine(const std::string& aTime, const std::string& aHost, uint16_t aPort,
                             const std::string& aDirection, std::span<const uint8_t> aData);
// The file name of aProgramPath without its folder and extension: "/usr/bin/rd6d" gives "rd6d".
std::string LogProgramName(const std::string& aProgramPath);
// <folder of the running program's file>/debug
std::string LogFolder();

void LogCOMExchange(const std::string& aDirection, const std::string& aText);
// aHost and aPort: the endpoint the transport was given.
void LogTCPExchange(const std::string& aHost, uint16_t aPort, const std::string& aDirection,
                    std::span<const uint8_t> aData);
void LogUDPExchange(const std::string& aHost, uint16_t aPort, const std::string& aDirection,
                    std::span<const uint8_t> aData);

// Appends aLine and a line feed with one write, under the process's log mutex. The file is
// created 0600 (lines may hold users' serial data); links are not followed, neither for the
// file nor for its folder. Errors are ignored.
void AppendLineToLogFile(const std::string& aFileName, const std::string& aLine);

// Logs bytes of a served port's pseudo-terminal to the serial exchange log: two upper-case hex
// digits per byte, no separators, after aPrefix. Only the first 65535 bytes are shown.
void LogBytes(const std::string& aPrefix, std::span<const uint8_t> aData);
