#pragma once
// The messages of one port's relay thread. A pass that fails every 10 ms would fill the log
// with one line: LogOnce writes each text once, and again only after a pass without error; a
// lost data tunnel is written once per outage.
#include "ServiceLogUnit.h"

#include <set>
#include <string>

// printf-style text for the relay's messages (numbers never go through the locale).
std::string FormatRelayText(const char* aFormat, ...) __attribute__((format(printf, 1, 2)));

class TRelayLog {
public:
    explicit TRelayLog(TServiceLogTarget aTarget) : FTarget(aTarget) {}

    // The port path the tunnel texts name.
    void SetPort(const std::string& aVCP) { FVCP = aVCP; }
    const std::string& Port() const { return FVCP; }
    TServiceLogTarget Target() const { return FTarget; }

    // Written every time (set-up steps, which run once).
    void Log(const std::string& aText);
    void LogOnce(const std::string& aText);
    // "Data tunnel of "<port>" is down: <why>", once per outage.
    void LogTunnelLoss(const std::string& aWhy);
    // The tunnel carried data, or it was closed: a later loss is a new outage.
    void TunnelCarried() { FOutageLogged = false; }

    // Around every pass: a pass that failed or wrote a message keeps the texts already written.
    void BeginPass() { FPassLogged = false; }
    void EndPass(bool aFailed);

private:
    TServiceLogTarget FTarget;
    std::string FVCP;
    std::set<std::string> FLoggedSinceCleanPass;
    bool FPassLogged = false;
    bool FOutageLogged = false;
};
