/*
 * Runs the port commands given on the command line. Add and delete change the configuration file
 * and then signal a running service to reload; list prints every port section; reload only
 * signals. Refusals come back as text from the shared port rules, and RaiseRefusal turns any
 * non-empty one into an error. Each command ends by raising, with a silent abort on success.
 */
#include "PortCommandsUnit.h"

#include "ExchangeUtilityUnit.h"
#include "IniFilesUnit.h"
#include "PIDFileUnit.h"
#include "PortRulesUnit.h"
#include "RD6ClassesUnit.h"

#include <vector>

namespace {

std::vector<std::string> SectionsOf(const TMemIniFile& aIniFile)
{
    std::vector<std::string> sections;
    aIniFile.ReadSections(sections);
    return sections;
}

void RaiseRefusal(const std::string& aRefusal)
{
    if (!aRefusal.empty())
        RaiseError(aRefusal);
}

// Maps the remote-interface argument to the number stored in the port record: the RS-232 word
// gives 0 and the RS-485 word gives 1. Any other word raises.
int32_t CheckedRemoteInterface(const std::string& aLine)
{
    if (aLine == RSRemoteInterface232Argument)
        return 0;
    if (aLine == RSRemoteInterface485Argument)
        return 1;
    RaiseError(FormatText(RSInvalidRemoteInterface, {aLine}));
}

// The change is saved whatever happens here: with no service running, the job is done all
// the same, so that case is no failure.
[[noreturn]] void SendReloadAfterChange(const std::string& aPIDFile)
{
    try {
        SendRD6DReloadSignal(aPIDFile);
    } catch (const Exception& error) {
        const std::string message = error.what();
        // RSCannotGetRD6DPID means no service is running. The file already holds the change, so
        // the exit code is success while the message is still shown. Any other failure exits with
        // failure.
        throw ECommandLineMessage(message, message == RSCannotGetRD6DPID ? CExitSuccess : CExitFailure);
    }
    RaiseSilentAbort();
}

} // namespace

// Checks run in a fixed order: path, remote interface, exchange kind, then tech number or address
// and duplicates. The first refusal raises, so a bad path together with a bad kind reports only
// the path.
TRD6Settings CheckedAddRecord(const TCommandLine& aCommandLine, const TMemIniFile& aIniFile)
{
    TRD6Settings port;
    port.VCP = aCommandLine.Argument(2);
    // The path first: its refusal wins over any other.
    RaiseRefusal(NewPortPathRefusal(port.VCP, aIniFile));
    port.RD6Interface = CheckedRemoteInterface(aCommandLine.Argument(3));
    const std::string& kind = aCommandLine.Argument(4);
    TExchangeInterface& link = port.ExchangeInterface;
    if (kind == RSExchangeInterfaceUSBArgument) {
        link.FInterface = CExchangeInterfaceUSB;
        link.FTechNumber = aCommandLine.Argument(5);
    } else if (kind == RSExchangeInterfaceEthernetArgument) {
        link.FInterface = CExchangeInterfaceEthernetUDP;
        link.FIPAddress = aCommandLine.Argument(5);
    } else {
        RaiseError(FormatText(RSInvalidExchangeInterface, {kind}));
    }
    // The tech number or address, then duplicates: the rules every writer of ports shares.
    RaiseRefusal(PortAddRefusal(port, aIniFile));
    return port;
}

void AddCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths)
{
    // At least five arguments cover the path, remote interface, kind and its value; anything after
    // the fifth is not read.
    aCommandLine.CheckArguments(aCommandLine.Count() >= 5, RSCommandLineAddHelp);
    // Checked once before locking, so bad input gets its own message and touches nothing; the
    // write checks again under the lock.
    const TRD6Settings port = CheckedAddRecord(aCommandLine, TMemIniFile(aPaths.RD6DConfigFile));
    RaiseRefusal(AddPortSection(aPaths.RD6DConfigFile, port));
    SendReloadAfterChange(aPaths.PIDFile);
}

void DeleteCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths)
{
    aCommandLine.CheckArguments(aCommandLine.Count() >= 2, RSCommandLineDeleteHelp);
    RaiseRefusal(DeletePortSection(aPaths.RD6DConfigFile, aCommandLine.Argument(2)));
    SendReloadAfterChange(aPaths.PIDFile);
}

std::string FormatListLine(const TRD6Settings& aSettings)
{
    return FormatText(RSConfigFileDevice, {aSettings.VCP, RemoteInterfaceName(aSettings.RD6Interface),
                                           aSettings.CreateExchangeInterfaceDescription()});
}

void ListCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths)
{
    // Passing true accepts any argument count.
    aCommandLine.CheckArguments(true, RSCommandLineListHelp);
    PrintLine(FormatText(RSDevicesInConfigFile, {aPaths.RD6DConfigFile}));
    const TMemIniFile iniFile(aPaths.RD6DConfigFile);
    // Each section is one port, printed in the order ReadSections returns them.
    for (const std::string& section : SectionsOf(iniFile)) {
        TRD6Settings port;
        port.Load(iniFile, section);
        PrintLine(FormatListLine(port));
    }
    RaiseSilentAbort();
}

void ReloadCommand(const TCommandLine& aCommandLine, const TServicePaths& aPaths)
{
    aCommandLine.CheckArguments(true, RSCommandLineReloadHelp);
    // The service is checked for first, so a stopped service gets RSRD6DNotRunning rather than the
    // signal's own error.
    if (GetRD6DPID(aPaths.PIDFile) < 0)
        RaiseError(RSRD6DNotRunning);
    SendRD6DReloadSignal(aPaths.PIDFile);
    RaiseSilentAbort();
}
