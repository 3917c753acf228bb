// rd6emu as a process: its control socket and stdin, how it stops, and the exit status it passes on.
#include "EmulatorControlClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rd6emu {
namespace {

// The --usb value every served process gets; the tests reach its converter by the first field,
// 12345678, in their control and stdin commands.
const std::string Converter = "12345678:0x1015:РД-6 r1.004 12345678";

// Turns a waitpid status into a shell-style code: a normal exit gives its own code, and death by a
// signal gives 128 plus the signal number, so SIGTERM (15) becomes 143 as the
// ExitStatusOfTheCommandIsPassedOn table expects; the result is never empty.
std::optional<int> ExitStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// rd6emu started with -q and the given arguments; stdin and stdout are pipes of ours.
class Rd6emuProcess {
public:
    explicit Rd6emuProcess(std::vector<std::string> arguments)
    {
        // Both pipes are close-on-exec, so only the ends that dup2 puts on descriptors 0 and 1
        // (which clears the flag) survive into rd6emu.
        int input[2], output[2];
        EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
        arguments.insert(arguments.begin(), {RD6EMU_PATH, "-q"});
        // argv points into the strings of arguments, which stays alive until execv has copied them
        // in the child.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            execv(argv[0], argv.data());
            // Reached only if execv fails; _exit skips atexit handlers and stdio flushing, so the
            // child does not run the test binary's shutdown, and 127 is what Wait then reports.
            _exit(127);
        }
        // The parent drops the child's ends so that CloseStdin really gives rd6emu end of file and
        // ReadStdoutLine sees end of file once rd6emu exits.
        close(input[0]);
        close(output[1]);
        stdin_ = input[1];
        stdout_ = output[0];
    }
    ~Rd6emuProcess()
    {
        // Only a child not yet reaped is killed, so a process that Wait or Running has already
        // collected is not signalled again.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        CloseStdin();
        close(stdout_);
    }

    bool Running()
    {
        int status = 0;
        // A non-blocking reap; the status is cached in status_, so later Running or Wait calls
        // answer from it without a second waitpid.
        if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = ExitStatus(status);
        return !status_;
    }
    int Wait()
    {
        int status = 0;
        if (!status_ && waitpid(pid_, &status, 0) == pid_)
            status_ = ExitStatus(status);
        // Gives -1 when waitpid fails, for example when fork failed and pid_ is -1.
        return status_.value_or(-1);
    }
    void Signal(int signal) { kill(pid_, signal); }
    void WriteStdin(const std::string& text) { ASSERT_EQ(write(stdin_, text.data(), text.size()), ssize_t(text.size())); }
    void CloseStdin()
    {
        if (stdin_ >= 0)
            close(stdin_);
        stdin_ = -1;
    }
    std::string ReadStdoutLine()
    {
        std::string line;
        char c;
        // One byte per read, so nothing after the newline is taken from the pipe; on end of file
        // or error the partial line is returned without a newline.
        while (read(stdout_, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::optional<int> status_;
};

class Rd6emuProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/rd6emu-test-XXXXXX";
        // A fresh directory per test keeps each socket path apart from other runs; mkdtemp fills
        // the XXXXXX of pattern in place.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        socketPath_ = directory_ + "/control";
    }
    void TearDown() override
    {
        // Removes the socket if rd6emu left it; rmdir works only once the directory is empty.
        unlink(socketPath_.c_str());
        rmdir(directory_.c_str());
    }

    // Starts serving and waits until the control socket answers.
    std::unique_ptr<Rd6emuProcess> Serve()
    {
        auto process = std::make_unique<Rd6emuProcess>(std::vector<std::string>{"--usb", Converter, "--control", socketPath_});
        // Polls by connecting until a connection succeeds, the process exits or 20 seconds pass;
        // the probe connection is closed at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && process->Running()) {
            int fd = RawConnect();
            if (fd >= 0) {
                close(fd);
                return process;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "rd6emu did not start serving";
        // The process is still returned on failure, so the test can go on and the destructor reaps
        // it.
        return process;
    }

    int RawConnect()
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // address is zero-initialised and at most size-1 bytes are copied, so sun_path stays
        // terminated even for a long path.
        std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // On failure the descriptor is closed and -1 returned, which Serve takes as "not listening
        // yet".
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    static std::string ReadLine(int fd)
    {
        std::string line;
        char c;
        // Reads a byte at a time so the following lines stay in the socket for the next call.
        while (recv(fd, &c, 1, 0) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }

    std::string directory_;
    std::string socketPath_;
};

TEST_F(Rd6emuProcessTest, ClientQuittingMidReplyDoesNotKillIt)
{
    auto rd6emu = Serve();
    // The first pass closes normally; the second sets SO_LINGER to zero, so close sends a reset
    // instead.
    for (bool reset : {false, true}) {
        int fd = RawConnect();
        ASSERT_GE(fd, 0);
        const std::string command = "mem read 12345678 R 0 1048576\n";  // a 2 MiB reply
        ASSERT_EQ(send(fd, command.data(), command.size(), MSG_NOSIGNAL), ssize_t(command.size()));
        char some[100];
        // Waiting for the first bytes makes sure the close lands while rd6emu is still writing the
        // long reply.
        ASSERT_GT(recv(fd, some, sizeof some, 0), 0);
        if (reset) {
            linger abort{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        close(fd);
    }
    EmulatorControlClient client(socketPath_);
    EXPECT_TRUE(client.Ask("status 12345678").starts_with("plugged=1 "));
    EXPECT_TRUE(rd6emu->Running());
}

TEST_F(Rd6emuProcessTest, BadCommandGetsAnErrorLineAndTheConnectionStays)
{
    auto rd6emu = Serve();
    int fd = RawConnect();
    ASSERT_GE(fd, 0);
    // Three commands in one send: an unknown one, fault without its arguments, and list; the
    // answers come back in that order on the same connection.
    const std::string commands = "frobnicate\nfault 12345678\nlist\n";
    ASSERT_EQ(send(fd, commands.data(), commands.size(), MSG_NOSIGNAL), ssize_t(commands.size()));
    EXPECT_EQ(ReadLine(fd), "error unknown command: frobnicate (try help)");
    EXPECT_TRUE(ReadLine(fd).starts_with("error usage: fault"));
    EXPECT_TRUE(ReadLine(fd).starts_with("device 12345678 "));
    EXPECT_EQ(ReadLine(fd), "ok 1");
    close(fd);

    EmulatorControlClient client(socketPath_);
    // Send throws EmulatorControlError on an error answer; the Ask after it shows the same client
    // connection still works.
    EXPECT_THROW(client.Send("mem read 12345678 Q"), EmulatorControlError);
    EXPECT_EQ(client.Ask("mem read 12345678 R 0 1"), "00") << "the client's connection survives an error";
}

TEST_F(Rd6emuProcessTest, StdinTakesCommandsAndItsEndIsNoStop)
{
    auto rd6emu = Serve();
    // Commands on stdin are answered on stdout with an ok or error prefix, one line each.
    rd6emu->WriteStdin("status 12345678\nbogus\n");
    EXPECT_TRUE(rd6emu->ReadStdoutLine().starts_with("ok plugged=1 "));
    EXPECT_TRUE(rd6emu->ReadStdoutLine().starts_with("error "));
    // After end of file on stdin rd6emu must keep serving the socket; only quit ends it, with
    // status 0.
    rd6emu->CloseStdin();

    EmulatorControlClient client(socketPath_);
    EXPECT_EQ(client.Ask("mem read 12345678 D 0 2"), "0000");
    EXPECT_TRUE(rd6emu->Running());
    EXPECT_EQ(client.Ask("quit"), "bye");
    EXPECT_EQ(rd6emu->Wait(), 0);
}

TEST_F(Rd6emuProcessTest, TermAndIntEndServingCleanly)
{
    // Each signal gets a fresh process at the same socket path, so the access check shows that
    // every clean stop removes its socket.
    for (int signal : {SIGTERM, SIGINT}) {
        auto rd6emu = Serve();
        rd6emu->Signal(signal);
        EXPECT_EQ(rd6emu->Wait(), 0) << signal;
        EXPECT_NE(access(socketPath_.c_str(), F_OK), 0) << "socket removed";
    }
}

TEST(Rd6emuCommandTest, ExitStatusOfTheCommandIsPassedOn)
{
    struct Row {
        const char* script;
        int status;
    };
    // The script runs under rd6emu after --; its exit code or 128 plus its signal must come back
    // as rd6emu's status, and the last two rows check the child's environment: a control socket, a
    // umockdev directory, the umockdev preload, and both RD6EMU_ORIGINAL_PRELOAD and
    // RD6EMU_RESTARTED empty.
    for (Row row : {
             Row{"exit 7", 7},
             Row{"kill -TERM $$", 128 + SIGTERM},
             Row{"test -S \"$RD6EMU_CONTROL\" && test -d \"$UMOCKDEV_DIR\" && "
                 "case \"$LD_PRELOAD\" in *libumockdev-preload*) exit 0;; esac; exit 1",
                 0},
             Row{"test -z \"$RD6EMU_ORIGINAL_PRELOAD$RD6EMU_RESTARTED\"", 0},
         }) {
        Rd6emuProcess rd6emu({"--usb", Converter, "--", "sh", "-c", row.script});
        EXPECT_EQ(rd6emu.Wait(), row.status) << row.script;
    }
}

TEST(Rd6emuCommandTest, UnusableCommandLinesFail)
{
    // A --usb value without its fields and an unknown option must end with 2; a program that does
    // not exist and the spec k:1:中 must end with 1.
    EXPECT_EQ(Rd6emuProcess({"--usb", "12345678"}).Wait(), 2);
    EXPECT_EQ(Rd6emuProcess({"--bogus"}).Wait(), 2);
    EXPECT_EQ(Rd6emuProcess({"--usb", Converter, "--", "/no/such/program"}).Wait(), 1);
    EXPECT_EQ(Rd6emuProcess({"--usb", "k:1:中"}).Wait(), 1);
}

}  // namespace
}  // namespace rd6emu
