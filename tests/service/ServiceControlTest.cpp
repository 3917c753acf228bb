// The control socket of the real rd6d -p: exact replies, hostile requests, access.
#include "ServiceTestSupport.h"

#include "TRD6StatusUnit.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

namespace rd6test {
namespace {

// A path as the reply writes it.
std::string Escaped(const std::string& aText)
{
    // Each '/' gets a backslash in front, so "/a/b" becomes "\/a\/b". All other characters, '"'
    // included, pass through as they are, which is how ReplyText differs.
    std::string out;
    for (char c : aText) {
        if (c == '/')
            out += "\\/";
        else
            out += c;
    }
    return out;
}

// The message is inserted without any escaping, so the caller passes it already escaped. For
// example, "x" gives {"result":"error","message":"x"}.
std::string ErrorReply(const std::string& aEscapedMessage)
{
    return R"({"result":"error","message":")" + aEscapedMessage + R"("})";
}

// A text as the reply writes it: '/' and '"' escaped.
std::string ReplyText(const std::string& aText)
{
    // A backslash goes before each '/' and each '"', so the reason a"b/c becomes a\"b\/c. This is
    // the form the reasons take inside InvalidPathReply.
    std::string out;
    for (char c : aText) {
        if (c == '/' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// The refusal of a path, with the port rules' reason when they give one.
std::string InvalidPathReply(const std::string& aEscapedPath, const std::string& aReason = "")
{
    // The message is the quoted path, then the fixed pattern in its escaped form. The reason
    // follows ": " only when it is not empty. Example: path "" with CNotAbsolute gives \"\":
    // invalid path (\/<dir>\/...\/<name>): not an absolute path.
    return ErrorReply("\\\"" + aEscapedPath + "\\\": invalid path (\\/<dir>\\/...\\/<name>)" +
                      (aReason.empty() ? "" : ": " + ReplyText(aReason)));
}

// Reasons shared by several rows, written raw here. InvalidPathReply escapes them through
// ReplyText, so the quotes in CDotComponent come out as \".
const std::string CNotAbsolute = "not an absolute path";
const std::string CControlCharacter = "control character in the path";
const std::string CDotComponent = "empty, \".\" or \"..\" component in the path";

// Replies compared byte for byte. The quotes inside CNotARequest are escaped by hand because
// ErrorReply adds no escaping.
const std::string CSuccess = R"({"result":"success"})";
const std::string CNotARequest = ErrorReply(R"(Request is not a JSON object with a string \"command\")");
const std::string CNotUTF8 = ErrorReply("Request is not valid UTF-8");
// The hostile rows probe this limit on both sides: a 1024-byte reload succeeds, while 1025 blank
// bytes and an 1100-byte reload are refused.
const std::string CTooLong = ErrorReply("Request longer than 1024 bytes");

// Each test gets a fresh scratch directory, the service paths inside it, and a ports directory.
// The fixture state is made anew in SetUp for every test.
class ServiceControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipped before anything is created, so a skipped test leaves Scratch null.
        if (::geteuid() != 0)
            GTEST_SKIP() << "rd6d runs as root: port directories and status blocks are root's";
        Scratch = std::make_unique<TScratchDirectory>();
        Paths = ServicePathsIn(*Scratch);
        Ports = *Scratch / "ports";
        // chmod after create_directory makes the mode 0755 whatever the umask is. A group-writable
        // parent is refused, as the "group-writable parent" row shows.
        std::filesystem::create_directory(Ports);
        ::chmod(Ports.c_str(), 0755);
    }

    // Port("ttyS1") gives "<scratch>/ports/ttyS1".
    std::string Port(const std::string& aName) const { return Ports + "/" + aName; }
    std::string Add(const std::string& aVCPJSON, const std::string& aLine = "0", const std::string& aKind = "3",
                    const std::string& aTech = R"("")", const std::string& aIP = R"("127.0.7.2")") const
    {
        return R"({"command":"add","vcp":)" + aVCPJSON + R"(,"rd6interface":)" + aLine + R"(,"interface":)" + aKind +
               R"(,"technumber":)" + aTech + R"(,"ipaddress":)" + aIP + "}";
    }
    // The path is quoted but not escaped, and rd6interface is 1, so these requests differ from the
    // served port's section in their line.
    std::string AddPath(const std::string& aPath) const { return Add("\"" + aPath + "\"", "1"); }

    // Held by pointer so the directory is made only in SetUp, after the root check has passed.
    std::unique_ptr<TScratchDirectory> Scratch;
    TServicePaths Paths;
    std::string Ports;
};

TEST_F(ServiceControlTest, RepliesAreByteExact)
{
    TChildProcess service(ServiceArguments(Paths));
    // The pid file holding the child's pid is the readiness signal. No request is sent before it.
    ASSERT_TRUE(WaitForPIDText(Paths.PIDFile, service.Pid()));
    EXPECT_EQ(Request(Paths.Socket, R"({"command":"list"})"),
              R"({"result":"error","message":"\u041D\u0435\u0438\u0437\u0432\u0435\u0441\u0442\u043D\u0430\u044F )"
              R"(\u043A\u043E\u043C\u0430\u043D\u0434\u0430"})");
    EXPECT_EQ(Request(Paths.Socket, Add(R"("/etc/passwd")")),
              R"x({"result":"error","message":"\"\/etc\/passwd\": invalid path (\/<dir>\/...\/<name>)"})x");
    // The success reply comes first. The log line is then awaited separately, because output is
    // read asynchronously.
    EXPECT_EQ(Request(Paths.Socket, R"({"command":"reload"})"), CSuccess);
    EXPECT_TRUE(service.WaitForLine("Reloading config..."));
    // A clean stop on SIGTERM must end with exit status 0.
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
}

// Name labels the trace and is also the payload relayed through the served port after the row.
// Bytes go to the socket unchanged, and Reply must match the answer exactly.
struct THostileRow {
    std::string Name;
    std::string Bytes;
    std::string Reply;
};

// Each request must be refused with its exact reply and leave the configuration untouched.
// Afterwards the service must still answer a reload and relay on the already served port.
TEST_F(ServiceControlTest, HostileRequestsAreRefusedAndTheServiceServesOn)
{
    // The emulator's IP equals Add's default, so the "duplicate converter line" row clashes with
    // the served port's converter.
    const TEmulator emulator("127.0.7.2", "12345678");
    const std::string served = Port("ttyS1");
    WriteFile(Paths.Config, EthernetSection(served, emulator.IP(), 0));

    // Paths the validator or the file rules refuse.
    const std::string groupWritable = *Scratch / "gw";
    // Mode 0775 makes the directory group-writable. The expected reason is "writable by others
    // than root".
    std::filesystem::create_directory(groupWritable);
    ::chmod(groupWritable.c_str(), 0775);
    const std::string notRoot = *Scratch / "nr";
    std::filesystem::create_directory(notRoot);
    ::chmod(notRoot.c_str(), 0755);
    // Owned by uid and gid 65534, giving the "not owned by root" refusal. This is an ASSERT
    // because every later row relies on the setup.
    ASSERT_EQ(::chown(notRoot.c_str(), 65534, 65534), 0);
    const std::string viaLink = *Scratch / "link";
    // The link points at the ports directory itself, so only the symlink is what the validator can
    // object to.
    std::filesystem::create_directory_symlink(Ports, viaLink);
    // An existing regular file in the port directory. Its refusal carries no reason text.
    WriteFile(Port("file"), "x");
    // <scratch>/ports-ttyS1 shares the status block name of <scratch>/ports/ttyS1.
    const std::string blockTwin = *Scratch / "ports-ttyS1";

    TChildProcess service(ServiceArguments(Paths));
    ASSERT_TRUE(WaitForPIDText(Paths.PIDFile, service.Pid()));
    ASSERT_TRUE(PortServed(served));
    ASSERT_TRUE(WaitForInfoConnected(served));
    // Snapshot compared after every row, to show that no refused request wrote the configuration.
    const std::string config = ReadFile(Paths.Config);

    // Spaces go before the closing brace, so the text stays valid JSON. 20 bytes plus 1080 spaces
    // make 1100, and the request is refused only for its length.
    std::string padded = R"({"command":"reload"})";
    padded.insert(padded.size() - 1, 1100 - padded.size(), ' ');
    // The same reload padded to exactly 1024 bytes with 1004 spaces must succeed. Together with
    // the 1025-byte row, this pins the limit.
    std::string exact = R"({"command":"reload"})";
    exact.insert(exact.size() - 1, 1024 - exact.size(), ' ');
    // One character over the 64 allowed in a port name.
    const std::string longName(65, 'a');

    const std::vector<THostileRow> rows = {
        {"1025 bytes", std::string(1025, ' '), CTooLong},
        {"padded reload", padded, CTooLong},
        {"exactly 1024 bytes", exact, CSuccess},
        {"truncated", R"({"command":"reload")", CNotARequest},
        {"0xFF", "{\"command\":\"reload\xFF\"}", CNotUTF8},
        {"overlong", "{\"command\":\"\xC0\xAF\"}", CNotUTF8},
        {"encoded surrogate", "{\"command\":\"\xED\xA0\x80\"}", CNotUTF8},
        {"NUL in vcp", Add(R"(")" + Port("a") + R"(\u0000")"), InvalidPathReply(Escaped(Port("a")) + "\\u0000", CControlCharacter)},
        {"array", "[]", CNotARequest},
        {"string", R"("add")", CNotARequest},
        {"empty object", "{}", CNotARequest},
        {"number command", R"({"command":5})", CNotARequest},
        {"upper case", R"({"command":"ADD"})",
         ErrorReply(R"(\u041D\u0435\u0438\u0437\u0432\u0435\u0441\u0442\u043D\u0430\u044F \u043A\u043E\u043C\u0430\u043D\u0434\u0430)")},
        {"missing member", R"({"command":"add","vcp":")" + Port("a") + R"(","rd6interface":0,"interface":3,"ipaddress":"1.2.3.4"})",
         ErrorReply(R"(\"technumber\": missing or not a string)")},
        {"mistyped member", Add("\"" + Port("a") + "\"", R"("0")"), ErrorReply(R"(\"rd6interface\": missing or not an integer)")},
        {"interface 99", Add("\"" + Port("a") + "\"", "0", "99"),
         ErrorReply(R"(\"99\": invalid exchange interface (usb or ethernet))")},
        {"rd6interface 7", Add("\"" + Port("a") + "\"", "7"), ErrorReply(R"(\"7\": invalid remote interface (232 or 485))")},
        {"technumber injection", Add("\"" + Port("a") + "\"", "0", "2", R"("1\n[\/x]")"),
         ErrorReply(R"(\"1\u000A[\/x]\": invalid technumber (8 digits))")},
        {"relative path", AddPath("tmp/ttyS5"), InvalidPathReply("tmp\\/ttyS5", CNotAbsolute)},
        {"empty path", AddPath(""), InvalidPathReply("", CNotAbsolute)},
        {"dot-dot", AddPath(Ports + "/../ttyS5"), InvalidPathReply(Escaped(Ports + "/../ttyS5"), CDotComponent)},
        {"dot", AddPath(Ports + "/./ttyS5"), InvalidPathReply(Escaped(Ports + "/./ttyS5"), CDotComponent)},
        {"double slash", AddPath(Ports + "//ttyS5"), InvalidPathReply(Escaped(Ports + "//ttyS5"), CDotComponent)},
        {"trailing blank", AddPath(Port("ttyS5 ")),
         InvalidPathReply(Escaped(Port("ttyS5 ")), "blank at the start or end of the path")},
        {"bracket", AddPath(Port("[ttyS5")), InvalidPathReply(Escaped(Port("[ttyS5")), "\"[\" or \"]\" in the path")},
        {"control character", Add(R"(")" + Port("tty") + R"(\u0007S5")"),
         InvalidPathReply(Escaped(Port("tty")) + "\\u0007S5", CControlCharacter)},
        {"65-character name", AddPath(Port(longName)),
         InvalidPathReply(Escaped(Port(longName)), "the port name must be 1 to 64 of A-Z a-z 0-9 . _ -")},
        {"group-writable parent", AddPath(groupWritable + "/ttyS5"),
         InvalidPathReply(Escaped(groupWritable + "/ttyS5"), "directory " + groupWritable + " is writable by others than root")},
        {"parent not root's", AddPath(notRoot + "/ttyS5"),
         InvalidPathReply(Escaped(notRoot + "/ttyS5"), "directory " + notRoot + " is not owned by root")},
        {"parent behind a symlink", AddPath(viaLink + "/ttyS5"),
         InvalidPathReply(Escaped(viaLink + "/ttyS5"), viaLink + " is a symbolic link")},
        {"/etc/passwd", AddPath("/etc/passwd"), InvalidPathReply("\\/etc\\/passwd")},
        {"existing file", AddPath(Port("file")), InvalidPathReply(Escaped(Port("file")))},
        {"case twin", AddPath(Port("TTYS1")), InvalidPathReply(Escaped(Port("TTYS1")))},
        {"status block twin", AddPath(blockTwin), InvalidPathReply(Escaped(blockTwin))},
        {"duplicate converter line", Add("\"" + Port("ttyS9") + "\"", "0", "3", R"("")", "\"" + emulator.IP() + "\""),
         ErrorReply(R"(\"ethernet:127.0.7.2 232\": device with such parameters already present)")},
        {"delete of an empty path", R"({"command":"delete","vcp":""})", InvalidPathReply("", CNotAbsolute)},
        {"delete of a port that is not there", R"({"command":"delete","vcp":")" + Port("ttyS7") + R"("})",
         ErrorReply("\\\"" + Escaped(Port("ttyS7")) + "\\\": device not found")},
    };
    // The same checks follow every row, so a row that broke the service or the config also fails
    // the rows after it.
    for (const THostileRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(Request(Paths.Socket, row.Bytes), row.Reply);
        EXPECT_EQ(ReadFile(Paths.Config), config);
        EXPECT_EQ(Request(Paths.Socket, R"({"command":"reload"})"), CSuccess);
        EXPECT_TRUE(PortServed(served));
        // Relaying the row's name shows the served port still passes data through the emulator.
        EXPECT_EQ(RoundTrip(served, row.Name), row.Name);
    }
    // The status block twin was refused without its path being created.
    EXPECT_FALSE(PathExists(blockTwin));
    EXPECT_TRUE(service.Running());
    EXPECT_TRUE(WaitForInfoConnected(served));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
}

TEST_F(ServiceControlTest, ManyClientsAtOnceEachGetTheirReply)
{
    TChildProcess service(ServiceArguments(Paths));
    ASSERT_TRUE(WaitForPIDText(Paths.PIDFile, service.Pid()));
    constexpr int CClients = 40;
    std::vector<std::string> replies(CClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < CClients; ++i) {
        clients.emplace_back([&, i] {
            replies[static_cast<size_t>(i)] =
                Request(Paths.Socket, i % 2 ? R"({"command":"reload"})" : R"({"command":"list"})", 30s);
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (int i = 0; i < CClients; ++i) {
        if (i % 2)
            EXPECT_EQ(replies[static_cast<size_t>(i)], CSuccess) << i;
        else
            EXPECT_TRUE(replies[static_cast<size_t>(i)].starts_with(R"({"result":"error")")) << i;
    }
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
}

TEST_F(ServiceControlTest, SilentClientDoesNotHoldOffTheStop)
{
    TChildProcess service(ServiceArguments(Paths));
    ASSERT_TRUE(WaitForPIDText(Paths.PIDFile, service.Pid()));
    const int silent = ConnectOnly(Paths.Socket);
    ASSERT_GE(silent, 0);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    ::close(silent);
    service.Drain(1s);
    const auto& lines = service.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Client connected, but no command received"), lines.end());
    EXPECT_EQ(lines.back(), "rd6d stopped");
}

// Runs in a child: the socket's outcome for uid 65534 with the given groups, as an exit status:
// 0 served, 10 + errno refused at connect, 99 anything else.
int TryAsNobody(const std::string& aSocket, const std::vector<gid_t>& aGroups)
{
    // In the child, setgroups and setgid must come before setuid, because after setuid the process
    // can no longer change its groups. Exit 98 means the drop failed.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(aGroups.size(), aGroups.data()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(98);
        const std::string reply = Request(aSocket, R"({"command":"reload"})");
        if (reply == CSuccess)
            ::_exit(0);
        // The prefix "<connect: errno " is 16 characters, so substr(16) starts at the number. With
        // EACCES (13) the exit status is 23.
        if (reply.starts_with("<connect: errno "))
            ::_exit(10 + std::stoi(reply.substr(16)));
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which matches none of the expected outcomes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs in a child as uid 65534 with the given groups: the reply to one request, through a pipe.
std::string RequestAsNobody(const std::string& aSocket, const std::vector<gid_t>& aGroups, const std::string& aBytes)
{
    // A forked child cannot return a string, so the reply travels back through this pipe.
    int ends[2];
    if (::pipe(ends) != 0)
        return "<pipe>";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        if (::setgroups(aGroups.size(), aGroups.data()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(98);
        const std::string reply = Request(aSocket, aBytes);
        // A short write makes the child exit 97, so a partial reply is never taken as the answer.
        const bool written = ::write(ends[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
        ::_exit(written ? 0 : 97);
    }
    ::close(ends[1]);
    std::string reply;
    char buffer[4096];
    // The loop ends at end of file. That happens only once the child exits, because the parent
    // already closed its own write end.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<size_t>(got));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Any nonzero exit, including 98 from a failed privilege drop, gives "<child failed>" instead
    // of a partial reply.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? reply : "<child failed>";
}

// A member of the access group must not make root put a port anywhere else than the port
// directory (a symlink in /etc/profile.d would hand a shell's start-up to whoever answers on
// the port); root still may.
TEST_F(ServiceControlTest, UsersOtherThanRootNameOnlyPortsInThePortDirectory)
{
    // The run directory is given this group. The nobody child holding only this group is expected
    // to be served where one without it is refused.
    constexpr gid_t CGroup = 4242;
    const std::string run = *Scratch / "run";
    std::filesystem::create_directory(run);
    ASSERT_EQ(::chown(run.c_str(), 0, CGroup), 0);
    ASSERT_EQ(::chmod(run.c_str(), 0755), 0);
    const std::string other = *Scratch / "other";
    std::filesystem::create_directory(other);
    ASSERT_EQ(::chmod(other.c_str(), 0755), 0);
    TServicePaths paths = Paths;
    paths.PIDFile = run + "/rd6d.pid";
    paths.Socket = run + "/rd6d.socket";
    std::vector<std::string> arguments = ServiceArguments(paths);
    // --portdir is the only directory in which the non-root caller may name ports.
    arguments.insert(arguments.end(), {"--portdir", Ports});
    TChildProcess service(arguments);
    ASSERT_TRUE(WaitForPIDText(paths.PIDFile, service.Pid()));

    const auto addUSB = [this](const std::string& aPath, const std::string& aTech) {
        return Add("\"" + aPath + "\"", "0", "2", "\"" + aTech + "\"", R"("")");
    };
    const auto remove = [](const std::string& aPath) { return R"({"command":"delete","vcp":")" + aPath + R"("})"; };
    const std::string outside = other + "/ttyS1";
    // Add and delete outside the port directory get the same refusal, naming Ports in the reason.
    const std::string refusal = InvalidPathReply(Escaped(outside), "only root may name a port outside " + Ports);
    // Refused before anything is written: no configuration file appears and no port is made.
    EXPECT_EQ(RequestAsNobody(paths.Socket, {CGroup}, addUSB(outside, "11111111")), refusal);
    EXPECT_FALSE(PathExists(paths.Config));
    EXPECT_FALSE(PathExists(outside));
    // Inside the port directory, the same user in the same group succeeds.
    EXPECT_EQ(RequestAsNobody(paths.Socket, {CGroup}, addUSB(Port("ttyS1"), "11111111")), CSuccess);
    EXPECT_TRUE(PortServed(Port("ttyS1")));

    // The test runs as root, so the same outside path is accepted when it sends the request
    // itself.
    EXPECT_EQ(Request(paths.Socket, addUSB(outside, "22222222")), CSuccess);
    EXPECT_TRUE(PortServed(outside));
    // Delete is guarded as well. The root-added outside port keeps being served after the refused
    // delete.
    EXPECT_EQ(RequestAsNobody(paths.Socket, {CGroup}, remove(outside)), refusal);
    EXPECT_TRUE(PortServed(outside));
    EXPECT_EQ(RequestAsNobody(paths.Socket, {CGroup}, remove(Port("ttyS1"))), CSuccess);
    EXPECT_FALSE(PathExists(Port("ttyS1")));
    // Root removes the outside port, so nothing stays outside the scratch directory.
    EXPECT_EQ(Request(paths.Socket, remove(outside)), CSuccess);
    EXPECT_FALSE(PathExists(outside));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
}

// The socket, the port and its status block all get mode 0660 and the run directory's group. Only
// a caller in that group can connect.
TEST_F(ServiceControlTest, OnlyTheAccessGroupReachesTheSocket)
{
    constexpr gid_t CGroup = 4242;
    const std::string run = *Scratch / "run";
    std::filesystem::create_directory(run);
    ASSERT_EQ(::chown(run.c_str(), 0, CGroup), 0);
    // Searchable by all, so the refusal below is the socket's own mode's.
    ASSERT_EQ(::chmod(run.c_str(), 0755), 0);
    TServicePaths paths = Paths;
    paths.PIDFile = run + "/rd6d.pid";
    paths.Socket = run + "/rd6d.socket";
    WriteFile(paths.Config, USBSection(Port("ttyS1"), "12345678", 0));
    TChildProcess service(ServiceArguments(paths));
    ASSERT_TRUE(WaitForPIDText(paths.PIDFile, service.Pid()));

    // Zero-initialized, so a failed lstat cannot leave stale fields for the checks.
    struct stat status{};
    // lstat, not stat, so the mode checked is the socket's own.
    ASSERT_EQ(::lstat(paths.Socket.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0660u);
    EXPECT_EQ(status.st_gid, CGroup);
    ASSERT_EQ(::stat(paths.PIDFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    // The port's status block and pseudo-terminal get the same group.
    const std::string port = Port("ttyS1");
    ASSERT_TRUE(PortServed(port));
    ASSERT_EQ(::stat(port.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0660u);
    EXPECT_EQ(status.st_gid, CGroup);
    // The status block is looked up under /dev/shm with the name StatusBlockName gives for the
    // port.
    ASSERT_EQ(::stat(("/dev/shm" + StatusBlockName(port)).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0660u);
    EXPECT_EQ(status.st_gid, CGroup);

    // With no supplementary groups, connect fails with EACCES, giving 10 + 13 = 23.
    EXPECT_EQ(TryAsNobody(paths.Socket, {}), 10 + EACCES);
    EXPECT_EQ(TryAsNobody(paths.Socket, {CGroup}), 0);
    // The log line names the peer's uid, so the accepted reload is traced to the nobody child.
    EXPECT_TRUE(service.WaitForLineMatching([](const std::string& aLine) {
        return aLine.starts_with("Control request \"reload\" from uid 65534 (pid ");
    }));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
}

}  // namespace
}  // namespace rd6test
