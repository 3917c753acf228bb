/*
 * Reads rd6d's command line and formats its texts. ReadCommandLine first reads the four path
 * switches into TServicePaths wherever they stand, then lets the first argument set the run mode
 * or pass control to one command. Helps and errors end the run by throwing ECommandLineMessage or
 * ECommandLineAbort through the Raise functions, and ExecuteCommandLine turns each such exception
 * into printed text and an exit status. FormatText is a small printf-like formatter whose widths
 * count UTF-8 characters, and TCommandLine gives 1-based access to the arguments, matching help
 * and path switches case-insensitively.
 */
#include "CommandLineUnit.h"

#include "CodePage1251Unit.h"
#include "ConfigureCommandUnit.h"
#include "DiscoveryCommandUnit.h"
#include "PortCommandsUnit.h"
#include "ServiceLogUnit.h"
#include "StatusDisplayUnit.h"

#include <signal.h>

#include <cstdio>

namespace {

// One parsed %-conversion; the defaults (right-aligned, no width, no precision, kind 's') hold for
// any part the format leaves out.
struct TConversion {
    bool LeftAlign = false;
    size_t Width = 0;
    std::optional<size_t> Precision;
    char Kind = 's';
};

std::string Padded(std::string aText, const TConversion& aConversion)
{
    // Width counts UTF-8 characters, not bytes: "РД-6" is 6 bytes but 4 characters, so width 6
    // adds 2 blanks. Longer text is never cut.
    const size_t length = UTF8Length(aText);
    if (length >= aConversion.Width)
        return aText;
    const std::string blanks(aConversion.Width - length, ' ');
    return aConversion.LeftAlign ? aText + blanks : blanks + aText;
}

std::string HexDigits(uint64_t aValue)
{
    constexpr char CDigits[] = "0123456789ABCDEF";
    std::string digits;
    // do-while so that 0 still gives "0"; digits are upper case, e.g. 255 gives "FF".
    do {
        digits.insert(digits.begin(), CDigits[aValue % 16]);
        aValue /= 16;
    } while (aValue != 0);
    return digits;
}

std::string Convert(const TFormatArgument& aArgument, const TConversion& aConversion)
{
    std::string text;
    // A text argument is used as it is, whatever the kind letter, and precision does not shorten
    // it.
    if (const auto* textArgument = std::get_if<std::string_view>(&aArgument)) {
        text = *textArgument;
    } else {
        const bool negative = std::holds_alternative<int64_t>(aArgument) && std::get<int64_t>(aArgument) < 0;
        // The magnitude is negated in unsigned arithmetic, so even the most negative int64_t gives
        // no overflow; the sign goes in after zero padding, e.g. "%.3d" with -7 gives "-007".
        // Numbers print in hex only for 'x'.
        const uint64_t magnitude = std::holds_alternative<uint64_t>(aArgument) ? std::get<uint64_t>(aArgument)
                                   : negative ? 0 - static_cast<uint64_t>(std::get<int64_t>(aArgument))
                                              : static_cast<uint64_t>(std::get<int64_t>(aArgument));
        text = aConversion.Kind == 'x' ? HexDigits(magnitude) : std::to_string(magnitude);
        if (aConversion.Precision && text.size() < *aConversion.Precision)
            text.insert(0, *aConversion.Precision - text.size(), '0');
        if (negative)
            text.insert(0, 1, '-');
    }
    return Padded(std::move(text), aConversion);
}

// Parses the conversion after the "%" at aText[aAt]; aAt ends after it. False when the text
// there is no conversion (then it is copied as it is).
bool ParseConversion(std::string_view aText, size_t& aAt, TConversion& aConversion)
{
    // Reads an optional '-', width digits, an optional '.' with precision digits (no digits means
    // 0), then one of s, d, u, x; e.g. "%-8.2x" gives left-aligned, width 8, precision 2, kind
    // 'x'.
    size_t at = aAt + 1;
    const auto digits = [&](size_t& aValue) {
        while (at < aText.size() && aText[at] >= '0' && aText[at] <= '9')
            aValue = aValue * 10 + static_cast<size_t>(aText[at++] - '0');
    };
    if (at < aText.size() && aText[at] == '-') {
        aConversion.LeftAlign = true;
        ++at;
    }
    digits(aConversion.Width);
    if (at < aText.size() && aText[at] == '.') {
        ++at;
        size_t precision = 0;
        digits(precision);
        aConversion.Precision = precision;
    }
    // On failure aAt stays at the '%', and FormatText copies just the '%' and reads on from the
    // next character.
    if (at >= aText.size() || std::string_view("sdux").find(aText[at]) == std::string_view::npos)
        return false;
    aConversion.Kind = aText[at];
    aAt = at + 1;
    return true;
}

// The byte begins a UTF-8 character (it is no continuation byte).
bool BeginsCharacter(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

bool IsHelpSwitch(const std::string& aArgument)
{
    const std::string lower = LowerASCII(aArgument);
    return lower == "-h" || lower == "--help";
}

bool BeginsWithSwitch(const std::string& aArgument, std::string_view aName)
{
    return aArgument.size() >= aName.size() && LowerASCII(aArgument.substr(0, aName.size())) == aName;
}

// The text of a help without its last line feed: the handler ends every message with one.
std::string HelpMessage(const char* aHelp)
{
    std::string text = aHelp;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

std::string FormatText(std::string_view aFormat, std::initializer_list<TFormatArgument> aArguments)
{
    std::string text;
    auto argument = aArguments.begin();
    size_t at = 0;
    while (at < aFormat.size()) {
        const size_t percent = aFormat.find('%', at);
        // Copies the literal text up to the next '%', or all the rest when there is none.
        text.append(aFormat.substr(at, percent == std::string_view::npos ? std::string_view::npos : percent - at));
        if (percent == std::string_view::npos)
            break;
        at = percent;
        if (at + 1 < aFormat.size() && aFormat[at + 1] == '%') {
            text += '%';
            at += 2;
            continue;
        }
        TConversion conversion;
        const size_t start = at;
        if (!ParseConversion(aFormat, at, conversion)) {
            text += '%';
            ++at;
        } else if (argument == aArguments.end()) {
            text.append(aFormat.substr(start, at - start));
        } else {
            text += Convert(*argument++, conversion);
        }
    }
    return text;
}

size_t UTF8Length(std::string_view aText)
{
    size_t length = 0;
    for (const char c : aText) {
        if (BeginsCharacter(c))
            ++length;
    }
    return length;
}

std::string LowerASCII(std::string_view aText)
{
    std::string lower(aText);
    // Only A to Z change; the bytes of UTF-8 letters are left as they are.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

void RaiseError(const std::string& aMessage)
{
    throw ECommandLineMessage(aMessage, CExitFailure);
}

void RaiseSuccess(const std::string& aMessage)
{
    throw ECommandLineMessage(aMessage, CExitSuccess);
}

void RaiseHelp(const char* aHelp, bool aAskedFor)
{
    throw ECommandLineMessage(HelpMessage(aHelp), aAskedFor ? CExitSuccess : CExitFailure);
}

void RaiseSilentAbort(int aStatus)
{
    throw ECommandLineAbort(aStatus);
}

void PrintLine(std::string_view aText)
{
    // Flushed at once, so each line reaches a pipe or terminal before the program goes on or
    // exits.
    std::fwrite(aText.data(), 1, aText.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const std::string& TCommandLine::Argument(size_t aIndex) const
{
    static const std::string CNone;
    // 1-based; 0 or an index past the end gives an empty static string rather than failing.
    return aIndex >= 1 && aIndex <= Count() ? FArguments[aIndex - 1] : CNone;
}

bool TCommandLine::FirstIs(std::string_view aShort, std::string_view aLong) const
{
    return Count() >= 1 && (FArguments[0] == aShort || FArguments[0] == aLong);
}

bool TCommandLine::HelpPresent() const
{
    for (const std::string& argument : FArguments) {
        if (IsHelpSwitch(argument))
            return true;
    }
    return false;
}

void TCommandLine::CheckArguments(bool aArgumentsFit, const char* aHelp) const
{
    // A help switch anywhere wins and exits with success; otherwise arguments that do not fit show
    // the same help as a failure.
    const bool helpPresent = HelpPresent();
    if (helpPresent || !aArgumentsFit)
        RaiseHelp(aHelp, helpPresent);
}

bool TCommandLine::PathSwitch(std::string_view aName, const char* aHelp, std::string& aValue) const
{
    for (size_t i = 0; i < Count(); ++i) {
        const std::string& argument = FArguments[i];
        // Only the first argument that begins with the switch is read, and a repeated switch is
        // ignored; a help switch anywhere shows this switch's help instead.
        if (!BeginsWithSwitch(argument, aName))
            continue;
        if (HelpPresent())
            RaiseHelp(aHelp, true);
        std::string value;
        // Three forms are accepted: the value as the next argument, the value glued on, or the
        // value glued on after ':'. A next argument beginning with '-' is not taken, which leaves
        // the value empty and gets it refused for not starting with '/'.
        if (argument.size() == aName.size()) {
            if (TakesNextArgument(argument, i + 1 < Count() ? &FArguments[i + 1] : nullptr))
                value = FArguments[i + 1];
        } else {
            value = argument.substr(aName.size());
            if (value.starts_with(":"))
                value.erase(0, 1);
        }
        // Control characters and relative paths are refused, e.g. "tmp/x" raises RSInvalidPath;
        // when the switch is absent the method returns false and aValue keeps its value.
        for (const char c : value) {
            if (static_cast<unsigned char>(c) < 0x20)
                RaiseError(FormatText(RSInvalidPath, {value}));
        }
        if (!value.starts_with("/"))
            RaiseError(FormatText(RSInvalidPath, {value}));
        aValue = value;
        return true;
    }
    return false;
}

bool TCommandLine::IsPathSwitch(const std::string& aArgument)
{
    return BeginsWithSwitch(aArgument, CConfigFileSwitch) || BeginsWithSwitch(aArgument, CPIDFileSwitch) ||
           BeginsWithSwitch(aArgument, CSocketFileSwitch) || BeginsWithSwitch(aArgument, CPortDirectorySwitch);
}

bool TCommandLine::TakesNextArgument(const std::string& aSwitch, const std::string* aNext)
{
    const std::string name = LowerASCII(aSwitch);
    const bool exactName = name == CConfigFileSwitch || name == CPIDFileSwitch || name == CSocketFileSwitch ||
                           name == CPortDirectorySwitch;
    return exactName && aNext != nullptr && !aNext->starts_with("-");
}

TCommandLine TCommandLine::WithoutPathSwitches() const
{
    std::vector<std::string> kept;
    for (size_t i = 0; i < Count(); ++i) {
        const std::string& argument = FArguments[i];
        if (!IsPathSwitch(argument)) {
            kept.push_back(argument);
            continue;
        }
        // A separate value is dropped together with its switch, and the remaining arguments keep
        // their order.
        if (TakesNextArgument(argument, i + 1 < Count() ? &FArguments[i + 1] : nullptr))
            ++i;
    }
    return TCommandLine(std::move(kept));
}

void ReadCommandLine(const TCommandLine& aCommandLine, TServicePaths& aPaths)
{
    if (aCommandLine.Count() == 0 || aCommandLine.FirstIs("-h", "--help"))
        RaiseHelp(RSCommandLineGeneralHelp, true);

    // The path switches are read before the first argument is examined, so each mode and command
    // gets the paths, whatever position the switches have.
    aCommandLine.PathSwitch(CConfigFileSwitch, RSCommandLineConfigFileHelp, aPaths.RD6DConfigFile);
    aCommandLine.PathSwitch(CPIDFileSwitch, RSCommandLinePIDFileHelp, aPaths.PIDFile);
    aCommandLine.PathSwitch(CSocketFileSwitch, RSCommandLineSocketFileHelp, aPaths.ControlSocketName);
    aCommandLine.PathSwitch(CPortDirectorySwitch, RSCommandLinePortDirHelp, aPaths.PortDirectory);

    if (aCommandLine.FirstIs("-p", "--application")) {
        if (aCommandLine.HelpPresent())
            RaiseHelp(RSCommandLineApplicationHelp, true);
        RunMode = CRunModeApplication;
    }
    if (aCommandLine.FirstIs("-e", "--daemon")) {
        // -e has no help of its own: a help switch beside it shows the general help.
        if (aCommandLine.HelpPresent())
            RaiseHelp(RSCommandLineGeneralHelp, true);
        RunMode = CRunModeDaemon;
    }

    if (aCommandLine.FirstIs("-i", "--discover"))
        DiscoverCommand(aCommandLine);
    if (aCommandLine.FirstIs("-a", "--add"))
        AddCommand(aCommandLine, aPaths);
    if (aCommandLine.FirstIs("-d", "--delete"))
        DeleteCommand(aCommandLine, aPaths);
    if (aCommandLine.FirstIs("-l", "--list"))
        ListCommand(aCommandLine, aPaths);
    if (aCommandLine.FirstIs("-c", "--configure"))
        ConfigureCommand(aCommandLine.WithoutPathSwitches(), aPaths);  // -c alone drops the switches
    if (aCommandLine.FirstIs("-s", "--status"))
        StatusCommand(aCommandLine, aPaths);
    if (aCommandLine.FirstIs("-r", "--reload"))
        ReloadCommand(aCommandLine, aPaths);

    // When no mode was chosen and nothing above has thrown, the run ends with this error.
    if (RunMode == CRunModeNotSet)
        RaiseError(RSRunModeNotSet);
}

std::optional<int> ExecuteCommandLine(const std::vector<std::string>& aArguments, TServicePaths& aPaths)
{
    // A reader that left (rd6d -i ethernet | head -1) gives a failed write, not a killed process.
    ::signal(SIGPIPE, SIG_IGN);
    // nullopt comes back only when the command line chose a run mode and the caller is to go on.
    // Each other outcome is an exit status: a silent abort returns its own, EAbort counts as
    // success, a message is printed with its status, and any other std::exception is printed as a
    // failure.
    try {
        ReadCommandLine(TCommandLine(aArguments), aPaths);
        return std::nullopt;
    } catch (const ECommandLineAbort& abort) {
        return abort.Status();
    } catch (const EAbort&) {
        return CExitSuccess;
    } catch (const ECommandLineMessage& message) {
        PrintLine(message.what());
        return message.Status();
    } catch (const std::exception& error) {
        PrintLine(error.what());
        return CExitFailure;
    }
}
