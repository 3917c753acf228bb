/*
 * Tracks which texts were already written since the last clean pass, so a repeating failure is
 * logged once and logged again only after a pass that neither failed nor logged.
 */
#include "RelayLogUnit.h"

#include <cstdarg>
#include <cstdio>

std::string FormatRelayText(const char* aFormat, ...)
{
    // Longer text is cut to 1023 characters, since vsnprintf always leaves room for the
    // terminating zero.
    char text[1024];
    va_list arguments;
    va_start(arguments, aFormat);
    std::vsnprintf(text, sizeof text, aFormat, arguments);
    va_end(arguments);
    return text;
}

void TRelayLog::Log(const std::string& aText)
{
    WriteServiceLog(FTarget, LOG_ERR, aText);
}

void TRelayLog::LogOnce(const std::string& aText)
{
    FPassLogged = true;
    // FPassLogged is set even for a repeated text, so the pass still keeps the set from being
    // cleared.
    if (FLoggedSinceCleanPass.insert(aText).second)
        Log(aText);
}

void TRelayLog::LogTunnelLoss(const std::string& aWhy)
{
    if (FOutageLogged)
        return;
    FOutageLogged = true;
    LogOnce("Data tunnel of \"" + FVCP + "\" is down: " + aWhy);
}

void TRelayLog::EndPass(bool aFailed)
{
    if (!aFailed && !FPassLogged)
        FLoggedSinceCleanPass.clear();
}
