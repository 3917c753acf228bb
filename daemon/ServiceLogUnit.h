#pragma once
// The service log: the one way the service's messages, its ports' included, reach standard
// output (application mode) or the system log (daemon mode).
#include <syslog.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// RunMode values; the command line sets the mode before the service starts.
constexpr uint8_t CRunModeNotSet = 0;
constexpr uint8_t CRunModeDaemon = 1;
constexpr uint8_t CRunModeApplication = 2;
extern std::atomic<uint8_t> RunMode;

// Where a message goes: ports carry their own target, chosen from RunMode when created.
enum class TServiceLogTarget { StdOut, Syslog };

// The target RunMode gives: the system log in daemon mode, standard output otherwise.
TServiceLogTarget ServiceLogTarget();

// Priorities are the system log's: LOG_CRIT, LOG_ERR, LOG_WARNING, LOG_NOTICE.
void LogServiceMessage(int aPriority, const std::string& aText);
void WriteServiceLog(TServiceLogTarget aTarget, int aPriority, const std::string& aText);

// While it lives, the error lines (LOG_ERR and worse) that the constructing thread logs are
// also kept here, in order: the cause of a failed step, for a reply. Collectors nest; the
// innermost one keeps the lines.
class TServiceErrorCollector {
public:
    TServiceErrorCollector();
    ~TServiceErrorCollector();
    TServiceErrorCollector(const TServiceErrorCollector&) = delete;
    TServiceErrorCollector& operator=(const TServiceErrorCollector&) = delete;

    // The kept lines joined by "; "; empty when none.
    std::string Text() const;

private:
    friend void WriteServiceLog(TServiceLogTarget, int, const std::string&);
    TServiceErrorCollector* FOuter;
    std::vector<std::string> FLines;
};

// openlog with no identifier, LOG_PID | LOG_NDELAY, LOG_DAEMON; and its closelog.
void OpenServiceLog();
void CloseServiceLog();

