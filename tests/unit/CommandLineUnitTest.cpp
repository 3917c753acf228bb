/*
 * Tests the command-line layer. FormatText is a printf-like formatter over typed arguments, and
 * PrintableDeviceText prepares code page 1251 device text for a terminal. TCommandLine handles
 * switch parsing and help detection, and ExecuteCommandLine produces the output and exit status.
 * Messages and help arrive as ECommandLineMessage exceptions carrying a status, which Raised turns
 * into a pair. The handler cases capture standard output through the test framework and compare it
 * whole.
 */
#include "CommandLineUnit.h"

#include "ServiceLogUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(CommandLineFormatTest, ConvertsLikePrintfWithUpperCaseHexAndCharacterWidths)
{
    struct TCase {
        std::string Format;
        std::vector<TFormatArgument> Arguments;
        std::string Expected;
    };
    // Widths count UTF-8 characters, not bytes, and never truncate. %x prints upper case, with the
    // precision as a minimum digit count. A text argument may fill any conversion, and its own
    // percent signs are never read as format. A conversion with no argument left stays literal.
    const TCase cases[] = {
        {"%-7s|", {"CONN"}, "CONN   |"},
        {"%-4s|", {"busy!"}, "busy!|"},                    // never cut
        {"%-8s|", {"АБВ"}, "АБВ     |"},                    // characters, not bytes
        {"%-8s|", {"АБВГДЕЖЗ"}, "АБВГДЕЖЗ|"},
        {"%8s", {"ab"}, "      ab"},
        {"mac: %.2x:%.2x:%.2x", {Unsigned(10), Unsigned(27), Unsigned(44)}, "mac: 0A:1B:2C"},
        {"0x%.2x", {Unsigned(255)}, "0xFF"},
        {"0x%.2x", {Unsigned(0x1AB)}, "0x1AB"},
        {"%u", {Unsigned(4294967295u)}, "4294967295"},
        {"%d", {Number(-5)}, "-5"},
        {"rs232stop: %d", {"unknown (2)"}, "rs232stop: unknown (2)"},  // a text takes the number's place
        {"100%%", {}, "100%"},
        {"\"%s\": device not found", {"%s%d%n"}, "\"%s%d%n\": device not found"},  // data, never a format
        {"%s and %s", {"a"}, "a and %s"},
    };
    for (const TCase& c : cases) {
        std::string text;
        // FormatText takes a braced list, so arguments are passed by count. Only the mac case has
        // more than one argument, and it has exactly the three that the default branch reads.
        switch (c.Arguments.size()) {
        case 0: text = FormatText(c.Format, {}); break;
        case 1: text = FormatText(c.Format, {c.Arguments[0]}); break;
        default: text = FormatText(c.Format, {c.Arguments[0], c.Arguments[1], c.Arguments[2]}); break;
        }
        EXPECT_EQ(text, c.Expected) << c.Format;
    }
}

TEST(CommandLineFormatTest, DeviceTextIsSafeOnATerminalAndKeepsItsWidth)
{
    struct TCase {
        std::string Cp1251;
        std::string Expected;
    };
    // Control bytes (escape, NUL, DEL, 0x01, 0x1F) become spaces and the undefined 0x98 becomes
    // '?', so each input byte yields exactly one character.
    const TCase cases[] = {
        {"\xD0\xC4-6 r1.004", "РД-6 r1.004"},
        {"a\x1B[2Jb", "a [2Jb"},
        {std::string("a\0b", 3), "a b"},
        {"\x7F\x01\x1F", "   "},
        {"\x98", "?"},  // no character in code page 1251
        {"\x80\x9F", "\xD0\x82\xD1\x9F"},  // Ђ џ: printable in code page 1251
    };
    for (const TCase& c : cases) {
        const std::string text = PrintableDeviceText(c.Cp1251);
        EXPECT_EQ(text, c.Expected);
        // Checks one character per byte: "\x80\x9F" is 2 bytes in and 4 bytes out, but 2
        // characters.
        EXPECT_EQ(UTF8Length(text), c.Cp1251.size());
    }
}

TEST(CommandLineFormatTest, LowersASCIILettersOnly)
{
    // Only A to Z are lowered; the Cyrillic letter and the other characters pass unchanged.
    EXPECT_EQ(LowerASCII("RS232Parity=EVEN Д"), "rs232parity=even Д");
}

std::string WithoutLastLineFeed(const std::string& aHelp)
{
    // Drops the final line feed, which the handler prints itself. For empty text, size() - 1 wraps
    // around and substr still returns "".
    return aHelp.substr(0, aHelp.size() - 1);
}

// The message and exit status a call raises; "" and -1 when it raises nothing.
template <typename TCall>
std::pair<std::string, int> Raised(TCall aCall)
{
    // Only ECommandLineMessage is caught; any other exception leaves the lambda and fails the
    // test. The value -1 stands apart from the 0 and 1 statuses raised here.
    try {
        aCall();
    } catch (const ECommandLineMessage& message) {
        return {message.what(), message.Status()};
    }
    return {"", -1};
}

TEST(CommandLineArgumentsTest, ReadsPathSwitchValues)
{
    struct TCase {
        std::vector<std::string> Arguments;
        std::string Value;    // when the switch is accepted
        std::string Message;  // else the message raised
        int Status = 1;
    };
    const std::string invalidEmpty = "\"\": invalid path (/<dir>/.../<name>)";
    // The switch name matches in any case. Its value may follow as the next argument, after one
    // colon, or glued on, and only the first occurrence counts. A missing value, or one starting
    // with '-', is reported as an empty path. Relative paths, a value with a second colon, and a
    // tab are rejected. A help switch anywhere raises the switch's help with status 0.
    const TCase cases[] = {
        {{"-l", "--configfile", "/a"}, "/a", ""},
        {{"-l", "--ConfigFILE", "/a"}, "/a", ""},
        {{"-l", "--configfile:/a"}, "/a", ""},
        {{"-l", "--configfile/a"}, "/a", ""},
        {{"-l", "--configfile", "/a", "--configfile", "/b"}, "/a", ""},  // the first counts
        {{"-l", "--configfile::/a"}, "", "\":/a\": invalid path (/<dir>/.../<name>)"},
        {{"-l", "--configfilefoo"}, "", "\"foo\": invalid path (/<dir>/.../<name>)"},
        {{"-l", "--configfile"}, "", invalidEmpty},
        {{"-l", "--configfile", "-x"}, "", invalidEmpty},
        {{"-l", "--configfile", "rel/x"}, "", "\"rel/x\": invalid path (/<dir>/.../<name>)"},
        {{"-l", "--configfile", ":/F"}, "", "\":/F\": invalid path (/<dir>/.../<name>)"},
        {{"-l", "--configfile", "/a\tb"}, "", "\"/a\tb\": invalid path (/<dir>/.../<name>)"},
        {{"-l", "--configfile", "/a", "-H"}, "", WithoutLastLineFeed(RSCommandLineConfigFileHelp), 0},
    };
    for (const TCase& c : cases) {
        std::string value;
        const TCommandLine commandLine(c.Arguments);
        const auto [message, status] =
            Raised([&] { EXPECT_TRUE(commandLine.PathSwitch(CConfigFileSwitch, RSCommandLineConfigFileHelp, value)); });
        EXPECT_EQ(message, c.Message) << c.Arguments[1];
        if (c.Message.empty())
            EXPECT_EQ(value, c.Value) << c.Arguments[1];
        else
            EXPECT_EQ(status, c.Status) << c.Arguments[1];
    }
    std::string untouched = "/default";
    // An absent switch returns false and leaves the value as it was.
    EXPECT_FALSE(TCommandLine({"-l", "--pidfile", "/p"}).PathSwitch(CConfigFileSwitch, "", untouched));
    EXPECT_EQ(untouched, "/default");
}

TEST(CommandLineArgumentsTest, DropsPathSwitchesWithTheValuesTheyTook)
{
    struct TCase {
        std::vector<std::string> Arguments;
        std::vector<std::string> Kept;
    };
    // Each path switch is removed together with the value it took, joined or separate, wherever it
    // stands. A following "-h" is not taken as a value, so it stays. A trailing switch with no
    // value goes alone.
    const TCase cases[] = {
        {{"-c", "/p", "read", "--configfile", "/F"}, {"-c", "/p", "read"}},
        {{"-c", "/p", "write", "--PIDFILE:/x", "a=b", "--socketfile", "/s"}, {"-c", "/p", "write", "a=b"}},
        {{"-c", "/p", "write", "--configfile", "-h"}, {"-c", "/p", "write", "-h"}},
        {{"-c", "--configfile", "/F", "/p", "read"}, {"-c", "/p", "read"}},
        {{"-c", "/p", "read", "--configfile"}, {"-c", "/p", "read"}},
    };
    for (const TCase& c : cases) {
        const TCommandLine kept = TCommandLine(c.Arguments).WithoutPathSwitches();
        std::vector<std::string> arguments;
        // Arguments are numbered from 1, and Count() is the last index.
        for (size_t i = 1; i <= kept.Count(); ++i)
            arguments.push_back(kept.Argument(i));
        EXPECT_EQ(arguments, c.Kept);
    }
}

TEST(CommandLineArgumentsTest, HelpIsAskedForOrShownBecauseTheArgumentsDidNotFit)
{
    const TCommandLine plain({"-i", "usb"});
    // Passing true means the arguments fit, so nothing is raised (-1). Passing false raises the
    // mode's help with status 1.
    EXPECT_EQ(Raised([&] { plain.CheckArguments(true, RSCommandLineDiscoveryHelp); }).second, -1);
    EXPECT_EQ(Raised([&] { plain.CheckArguments(false, RSCommandLineDiscoveryHelp); }).second, 1);
    const TCommandLine asked({"-i", "usb", "--HeLp"});
    const auto [message, status] = Raised([&] { asked.CheckArguments(true, RSCommandLineDiscoveryHelp); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(message, WithoutLastLineFeed(RSCommandLineDiscoveryHelp));  // the handler adds it
    EXPECT_TRUE(TCommandLine({"-l", "-H"}).HelpPresent());
    // "-H" and "--HeLp" count as help, but "-help" with a single dash does not. An index past the
    // end reads as "".
    EXPECT_FALSE(TCommandLine({"-l", "-help"}).HelpPresent());
    EXPECT_EQ(TCommandLine({"-l"}).Argument(5), "");
}

TEST(CommandLineHandlerTest, GivesEachEndingItsExitStatus)
{
    struct TCase {
        std::vector<std::string> Arguments;
        std::string Output;
        int Status;
    };
    const std::string runMode = std::string(RSRunModeNotSet) + "\n";
    // Help that was asked for exits with 0; help shown because the arguments did not fit exits
    // with 1, as does the run-mode message. Every output line ends with a line feed. "USB" is
    // rejected as an interface name in a different case.
    const TCase cases[] = {
        {{}, RSCommandLineGeneralHelp, 0},
        {{"--help", "x"}, RSCommandLineGeneralHelp, 0},
        {{"-x"}, runMode, 1},
        {{"--List"}, runMode, 1},
        {{"--configfile", "/etc/x.conf", "-l"}, runMode, 1},
        {{"-p", "-h"}, RSCommandLineApplicationHelp, 0},
        {{"-e", "--HELP"}, RSCommandLineGeneralHelp, 0},
        {{"-i"}, RSCommandLineDiscoveryHelp, 1},
        {{"-i", "usb", "x"}, RSCommandLineDiscoveryHelp, 1},
        {{"-i", "USB"}, "\"USB\": invalid exchange interface (usb or ethernet)\n", 1},
        {{"-c", "/p"}, RSCommandLineConfigureHelp, 1},
        {{"-a", "/x", "232", "usb"}, RSCommandLineAddHelp, 1},
        {{"-d", "-h"}, RSCommandLineDeleteHelp, 0},
        {{"-r", "-h"}, RSCommandLineReloadHelp, 0},
        {{"-s", "-h"}, RSCommandLineStatusHelp, 0},
        {{"-l", "--help"}, RSCommandLineListHelp, 0},
    };
    for (const TCase& c : cases) {
        // Each case starts from default paths.
        TServicePaths paths;
        ::testing::internal::CaptureStdout();
        const std::optional<int> status = ExecuteCommandLine(c.Arguments, paths);
        const std::string output = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, c.Status) << (c.Arguments.empty() ? "" : c.Arguments[0]);
        EXPECT_EQ(output, c.Output);
    }
    // None of these command lines leaves a run mode set.
    EXPECT_EQ(RunMode.load(), CRunModeNotSet);
}

TEST(CommandLineHandlerTest, GeneralHelpIsThirteenLines)
{
    const std::string help = RSCommandLineGeneralHelp;
    // Thirteen line feeds and no empty line: exactly thirteen non-blank lines, each ending in a
    // line feed.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 13);
    EXPECT_EQ(help.find("\n\n"), std::string::npos);
}

} // namespace
