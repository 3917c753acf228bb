/*
 * Tests the port rules. PortAddRefusal and PortDeleteRefusal check a record change against INI
 * text and a requester, returning "" to allow it or the refusal message otherwise. AddPortSection
 * and DeletePortSection apply the same rules to the configuration file and leave it unchanged on
 * refusal. Record builds a TRD6Settings, and Section renders the INI section the writer produces.
 * A requester that is not root names its port directory and may use only ports directly inside it.
 * Every write leaves the file at mode 0644.
 */
#include "PortRulesUnit.h"

#include "IniFilesUnit.h"
#include "TRD6StatusUnit.h"

#include "../support/PortDirectoryTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A root-owned 0755 directory, as /dev/rd6 is, holding the ports and the configuration file.
class PortRulesTest : public TPortDirectoryTest {
protected:
    // aLine 0 is RS-232 and 1 is RS-485. aKind 1 is com, 2 is usb and 3 is ethernet, as the
    // refusals below spell them.
    static TRD6Settings Record(const std::string& aVCP, int aLine, int aKind, const std::string& aTech,
                               const std::string& aIP)
    {
        TRD6Settings port;
        port.VCP = aVCP;
        port.RD6Interface = aLine;
        port.ExchangeInterface.FInterface = aKind;
        port.ExchangeInterface.FTechNumber = aTech;
        port.ExchangeInterface.FIPAddress = aIP;
        return port;
    }
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    mode_t ConfigMode() const
    {
        struct stat status{};
        EXPECT_EQ(::stat(Config.c_str(), &status), 0);
        return status.st_mode & 07777;
    }
};

std::string Section(const std::string& aVCP, const std::string& aKind, const std::string& aTech,
                    const std::string& aIP, int aLine)
{
    // UDPPort is always 0 here.
    return "[" + aVCP + "]\nInterface=" + aKind + "\nTechNumber=" + aTech + "\nIPAddress=" + aIP +
           "\nUDPPort=0\nRD6Interface=" + std::to_string(aLine) + "\n";
}

TEST_F(PortRulesTest, AddRefusals)
{
    std::ofstream(Port("file")) << "x";
    // A dangling symlink: a name that exists but is no port.
    ASSERT_EQ(::symlink("/nonexistent", Port("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(Port("open").c_str(), 0777), 0);
    // chmod after mkdir, since the umask would narrow 0777.
    ASSERT_EQ(::chmod(Port("open").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(Port("sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Port("dir").c_str(), 0755), 0);
    // <Base>/sub/x and <Base>/sub-x share a status-block name.
    ASSERT_EQ(StatusBlockName(Port("sub/x")), StatusBlockName(Port("sub-x")));

    const std::string config = Section(Port("usb"), "usb", "12345678", "", 0) +
                               Section(Port("eth"), "udp", "87654321", "192.168.1.240", 0) +
                               Section(Port("file"), "usb", "11111111", "", 1) +
                               Section(Port("sub/x"), "usb", "22222222", "", 1);
    // A default requester acts as root; the others are not root and name their port directory,
    // with or without a trailing slash.
    const TPortRequester root;
    const TPortRequester user{false, Base};
    const TPortRequester userSlash{false, Base + "/"};
    const TPortRequester userElsewhere{false, "/dev/rd6"};
    const auto refusedPath = [](const std::string& aPath, const std::string& aReason) {
        return "\"" + aPath + "\": invalid path (/<dir>/.../<name>)" + (aReason.empty() ? "" : ": " + aReason);
    };
    const std::string duplicate = " 232\": device with such parameters already present";
    struct TCase {
        const char* Name;
        TRD6Settings Port;
        TPortRequester Requester;
        std::string Refusal;
    };
    // The path is judged first, then the fields, then duplicates. A case twin or status-block twin
    // of a configured port is refused, while an absent name, a configured port's own file and a
    // directory are accepted. Duplicates compare link kind, identifier and line, so another line
    // or kind is no duplicate, and a port matching its own section is accepted.
    const TCase cases[] = {
        {"new USB port", Record(Port("ttyS1"), 1, 2, "12345678", ""), root, ""},
        {"new Ethernet port", Record(Port("ttyS1"), 1, 3, "", "192.168.1.240"), root, ""},
        {"relative", Record("ttyS1", 0, 2, "33333333", ""), root, refusedPath("ttyS1", "not an absolute path")},
        {"bracket", Record(Port("tty["), 0, 2, "33333333", ""), root,
         refusedPath(Port("tty["), "\"[\" or \"]\" in the path")},
        {"dot-dot", Record(Base + "/../x", 0, 2, "33333333", ""), root,
         refusedPath(Base + "/../x", "empty, \".\" or \"..\" component in the path")},
        {"missing directory", Record(Port("none/p"), 0, 2, "33333333", ""), root,
         refusedPath(Port("none/p"), "directory " + Port("none") + " does not exist")},
        {"writable by others", Record(Port("open/p"), 0, 2, "33333333", ""), root,
         refusedPath(Port("open/p"), "directory " + Port("open") + " is writable by others than root")},
        {"user in the port directory", Record(Port("ttyS1"), 0, 2, "33333333", ""), user, ""},
        {"user, directory given with a slash", Record(Port("ttyS1"), 0, 2, "33333333", ""), userSlash, ""},
        {"user below the port directory", Record(Port("dir/p"), 0, 2, "33333333", ""), user,
         refusedPath(Port("dir/p"), "only root may name a port outside " + Base)},
        {"user outside the port directory", Record(Port("ttyS1"), 0, 2, "33333333", ""), userElsewhere,
         refusedPath(Port("ttyS1"), "only root may name a port outside /dev/rd6")},
        {"root below the port directory", Record(Port("dir/p"), 0, 2, "33333333", ""), root, ""},
        {"a file there", Record(Port("x"), 0, 2, "33333333", ""), root, ""},
        {"a file that is no port", Record(Port("dangling"), 0, 2, "33333333", ""), root, refusedPath(Port("dangling"), "")},
        {"a configured port's file", Record(Port("file"), 0, 2, "33333333", ""), root, ""},
        {"a directory is no file", Record(Port("dir"), 0, 2, "33333333", ""), root, ""},
        {"case twin", Record(Port("USB"), 0, 2, "33333333", ""), root, refusedPath(Port("USB"), "")},
        {"status-block twin", Record(Port("sub-x"), 0, 2, "33333333", ""), root, refusedPath(Port("sub-x"), "")},
        {"line 2", Record(Port("ttyS1"), 2, 2, "33333333", ""), root, "\"2\": invalid remote interface (232 or 485)"},
        {"link kind 1", Record(Port("ttyS1"), 0, 1, "33333333", ""), root,
         "\"com\": invalid exchange interface (usb or ethernet)"},
        {"seven digits", Record(Port("ttyS1"), 0, 2, "1234567", ""), root, "\"1234567\": invalid technumber (8 digits)"},
        {"bad address", Record(Port("ttyS1"), 0, 3, "", "1.2.3"), root, "\"1.2.3\": invalid IPv4 address (xxx.xxx.xxx.xxx)"},
        {"USB duplicate", Record(Port("ttyS1"), 0, 2, "12345678", ""), root, "\"usb:12345678" + duplicate},
        {"Ethernet duplicate", Record(Port("ttyS1"), 0, 3, "", "192.168.1.240"), root,
         "\"ethernet:192.168.1.240" + duplicate},
        {"the path refusal comes first", Record(Port("USB"), 0, 2, "12345678", ""), root, refusedPath(Port("USB"), "")},
        {"a field refusal before a duplicate", Record(Port("ttyS1"), 0, 2, "12345678", "1.2"), root,
         "\"1.2\": invalid IPv4 address (xxx.xxx.xxx.xxx)"},
        {"the same port again", Record(Port("usb"), 0, 2, "12345678", ""), root, ""},
        {"the same port, new settings", Record(Port("usb"), 1, 3, "", "10.0.0.1"), root, ""},
        {"the converter's other line", Record(Port("ttyS1"), 1, 2, "12345678", ""), root, ""},
        {"a tech number an Ethernet port carries", Record(Port("ttyS1"), 0, 2, "87654321", ""), root, ""},
        {"an address a USB port would carry", Record(Port("ttyS1"), 0, 3, "", "10.0.0.9"), root, ""},
    };
    TMemIniFile ini;
    ini.SetText(config);
    for (const TCase& c : cases)
        EXPECT_EQ(PortAddRefusal(c.Port, ini, c.Requester), c.Refusal) << c.Name;
    // The file named "x" is only made after the first pass: now it is a file that is no port.
    std::ofstream(Port("x")) << "x";
    // Without a requester argument, the regular file now at x is refused.
    EXPECT_EQ(PortAddRefusal(Record(Port("x"), 0, 2, "33333333", ""), ini), refusedPath(Port("x"), ""));
}

TEST_F(PortRulesTest, DeleteRefusals)
{
    TMemIniFile ini;
    // The second port's directory does not exist.
    ini.SetText(Section(Port("ttyS1"), "usb", "12345678", "", 0) + Section("/nonexistent/dir/ttyS2", "usb", "22222222", "", 0));
    struct TCase {
        std::string VCP;
        TPortRequester Requester;
        std::string Refusal;
    };
    const TCase cases[] = {
        {Port("ttyS1"), {}, ""},
        {Port("ttyS1"), {false, Base}, ""},
        {"/nonexistent/dir/ttyS2", {}, ""},  // its directory is gone: it can still be removed
        {"/nonexistent/dir/ttyS2", {false, Base}, "\"/nonexistent/dir/ttyS2\": invalid path (/<dir>/.../<name>): "
                                                   "only root may name a port outside " + Base},
        {Port("TTYS1"), {}, "\"" + Port("TTYS1") + "\": device not found"},
        {Port("ttyS3"), {}, "\"" + Port("ttyS3") + "\": device not found"},
        {"relative", {}, "\"relative\": invalid path (/<dir>/.../<name>): not an absolute path"},
        {"", {}, "\"\": invalid path (/<dir>/.../<name>): not an absolute path"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PortDeleteRefusal(c.VCP, ini, c.Requester), c.Refusal) << c.VCP;
}

TEST_F(PortRulesTest, WritesChangeTheFileOnlyWhenAllowed)
{
    EXPECT_EQ(AddPortSection(Config, Record(Port("ttyS1"), 0, 2, "12345678", "")), "");
    const std::string written = ConfigText();
    EXPECT_EQ(written, Section(Port("ttyS1"), "usb", "12345678", "", 0));
    // Adding applies the duplicate rule too, and leaves the file unchanged on refusal.
    EXPECT_EQ(AddPortSection(Config, Record(Port("ttyS2"), 0, 2, "12345678", "")),
              "\"usb:12345678 232\": device with such parameters already present");
    EXPECT_EQ(DeletePortSection(Config, Port("ttyS2")), "\"" + Port("ttyS2") + "\": device not found");
    // A non-root requester whose directory is /dev/rd6 is refused, and the file stays as written.
    EXPECT_EQ(DeletePortSection(Config, Port("ttyS1"), {false, "/dev/rd6"}),
              "\"" + Port("ttyS1") + "\": invalid path (/<dir>/.../<name>): only root may name a port outside /dev/rd6");
    EXPECT_EQ(ConfigText(), written);
    EXPECT_EQ(DeletePortSection(Config, Port("ttyS1")), "");
    // Deleting the last section leaves an empty file.
    EXPECT_EQ(ConfigText(), "");
}

// Every user's -l, -s and the configurator read the file: 0644 whatever the writer's umask or
// the mode an older write left.
TEST_F(PortRulesTest, TheFileIsWrittenReadableByAllWhateverTheUmask)
{
    // Under umask 077 alone, a new file would be 0600.
    const mode_t umaskBefore = ::umask(077);
    EXPECT_EQ(AddPortSection(Config, Record(Port("ttyS1"), 0, 2, "12345678", "")), "");
    EXPECT_EQ(ConfigMode(), 0644u);
    // Each write resets a narrowed mode to 0644, deletion included.
    ASSERT_EQ(::chmod(Config.c_str(), 0600), 0);
    EXPECT_EQ(DeletePortSection(Config, Port("ttyS1")), "");
    EXPECT_EQ(ConfigMode(), 0644u);
    ASSERT_EQ(::chmod(Config.c_str(), 0600), 0);
    // Saving a record directly also leaves mode 0644.
    Record(Port("ttyS2"), 1, 2, "12345678", "").Save(Config);
    EXPECT_EQ(ConfigMode(), 0644u);
    ::umask(umaskBefore);
}

} // namespace
