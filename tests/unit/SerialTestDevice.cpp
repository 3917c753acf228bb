/*
 * Implements the pseudo-terminal test device. The constructor opens a master and keeps the slave
 * open. Start runs Run on a thread that splits what the transport writes into CR-ended frames,
 * records each under FMutex for Frames and writes back what the script returns.
 * TSerialMemoryDevice is such a script: it checks each frame's checksum and answers reads, writes
 * and "IR" from byte areas kept per letter. The destructor stops the thread before closing the
 * descriptors it polls.
 */
#include "SerialTestDevice.h"

#include "ExchangeCOMUnit.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

int HexNumber(const std::string& aText)
{
    // Base 16; text with no hex digits gives 0 rather than raising.
    return static_cast<int>(std::strtol(aText.c_str(), nullptr, 16));
}

}  // namespace

std::string AnswerFrame(const std::string& aText)
{
    // The checksum is computed over aText alone.
    return aText + COMChecksumText(aText) + "\r";
}

TPtyDevice::TPtyDevice()
{
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128] = {};
    ::ptsname_r(FMaster, name, sizeof name);
    FSlavePath = name;
    FSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FSlave < 0)
        throw std::runtime_error("cannot open " + FSlavePath);
    // Raw mode keeps the line discipline from echoing the device's answers back to the master or
    // altering the CR.
    termios settings {};
    ::tcgetattr(FSlave, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(FSlave, TCSANOW, &settings);
    ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
}

TPtyDevice::~TPtyDevice()
{
    Stop();
    ::close(FSlave);
    ::close(FMaster);
}

void TPtyDevice::Start(TDeviceScript aScript)
{
    FScript = std::move(aScript);
    // Cleared before the thread starts, so a device stopped earlier can run again.
    FStop = false;
    FThread = std::thread([this] { Run(); });
}

void TPtyDevice::Stop()
{
    if (FThread.joinable()) {
        // Set only while a thread runs; Run sees it on its next quiet poll.
        FStop = true;
        FThread.join();
    }
}

std::vector<std::string> TPtyDevice::Frames()
{
    std::lock_guard<std::mutex> guard(FMutex);
    // A copy taken under the lock, so the caller can inspect it while Run keeps appending.
    return FFrames;
}

void TPtyDevice::Run()
{
    std::string pending;
    // After a stop request, one more quiet poll drains what the transport wrote last.
    bool draining = false;
    for (;;) {
        pollfd entry {FMaster, POLLIN, 0};
        // 10 ms polls: after a stop request the first timeout arms draining, and the next timeout
        // returns.
        if (::poll(&entry, 1, 10) <= 0) {
            if (draining)
                return;
            draining = FStop;
            continue;
        }
        char chunk[4096];
        const ssize_t count = ::read(FMaster, chunk, sizeof chunk);
        if (count <= 0)
            continue;
        // Bytes wait in pending until a CR comes, so a frame split across reads is joined.
        pending.append(chunk, static_cast<size_t>(count));
        size_t end;
        while ((end = pending.find('\r')) != std::string::npos) {
            const std::string frame = pending.substr(0, end);
            pending.erase(0, end + 1);
            {
                std::lock_guard<std::mutex> guard(FMutex);
                // Recorded before the script runs, so Frames shows the request even while a
                // delayed answer is pending.
                FFrames.push_back(frame);
            }
            for (const auto& write : FScript(frame)) {
                // Each delay runs on this thread, so delays add up and later frames wait behind
                // them.
                std::this_thread::sleep_for(std::chrono::milliseconds(write.DelayMs));
                (void)!::write(FMaster, write.Bytes.data(), write.Bytes.size());
            }
        }
    }
}

std::vector<uint8_t>& TSerialMemoryDevice::Area(char aLetter)
{
    auto& area = FAreas[aLetter];
    // A new area starts zeroed; an existing one keeps its bytes, since its size stays 0x10000.
    area.resize(0x10000);
    return area;
}

std::vector<TDeviceWrite> TSerialMemoryDevice::operator()(const std::string& aFrame)
{
    // Short frames, frames not starting with '$' and those with a wrong checksum get no answer at
    // all.
    if (aFrame.size() < 7 || aFrame[0] != '$')
        return {};
    const std::string text = aFrame.substr(0, aFrame.size() - 2);
    if (COMChecksumText(text) != aFrame.substr(aFrame.size() - 2))
        return {};
    // The answer repeats characters 1 to 6 of the request, the last two being the command's first
    // two.
    const std::string head = "!" + text.substr(1, 6);
    const std::string command = text.substr(5);
    if (command.size() >= 8 && (command[0] == 'R' || command[0] == 'W')) {
        auto& area = Area(command[1]);
        // Addresses wrap at 0x10000, so a 2-byte read at FFFF gives the bytes at FFFF and 0000.
        const int address = HexNumber(command.substr(2, 4));
        const std::string rest = command.substr(6);
        if (command[0] == 'R') {
            std::string data;
            for (int i = 0; i < HexNumber(rest); ++i) {
                char pair[3];
                std::snprintf(pair, sizeof pair, "%02X", area[(address + i) & 0xFFFF]);
                data += pair;
            }
            return {{0, AnswerFrame(head + data)}};
        }
        // The count has 2 digits, 3 from 256 bytes on: its parity tells them apart here.
        const size_t digits = rest.size() % 2 == 0 ? 2 : 3;
        const int size = HexNumber(rest.substr(0, digits));
        for (int i = 0; i < size; ++i)
            area[(address + i) & 0xFFFF] = static_cast<uint8_t>(HexNumber(rest.substr(digits + 2 * i, 2)));
        return {{0, AnswerFrame(head)}};
    }
    if (command == "IR")
        return {{0, AnswerFrame(head + IDText)}};
    // Any other valid command is answered with the bare head.
    return {{0, AnswerFrame(head)}};
}

int OpenDescriptorCount()
{
    int count = 0;
    // The count includes ".", ".." and the descriptor opendir holds, so it only means something
    // against another call.
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}
