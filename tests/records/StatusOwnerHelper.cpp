// A status block owner in a process of its own, driven line by line on stdin, for tests that
// need the owner to be a real second process (killed, holding the semaphore, racing a reader).
//   create VCP GID      -> "ok" | "fail STEP ERRNO"     (GID -1 leaves the group)
//   publish HEX         -> "ok" | "skipped ERRNO"       (HEX: the 96 bytes of a snapshot)
//   churn N             -> "ok SKIPPED"                 (snapshots 1..N, every word the counter)
//   grab VCP            -> "held" | "fail ERRNO"        (takes the semaphore of an existing
//                                                        block and never posts it)
//   close               -> "closed"
//   quit
#include "TRD6StatusUnit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

bool HexToSnapshot(const std::string& aHex, TRD6StatusSnapshot& aSnapshot)
{
    if (aHex.size() != 2 * sizeof aSnapshot)
        return false;
    uint8_t bytes[sizeof aSnapshot];
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = uint8_t(std::stoul(aHex.substr(2 * i, 2), nullptr, 16));
    std::memcpy(&aSnapshot, bytes, sizeof bytes);
    return true;
}

TRD6StatusSnapshot CounterSnapshot(uint32_t aCounter)
{
    TRD6StatusSnapshot snapshot;
    uint32_t words[sizeof snapshot / 4];
    for (uint32_t& word : words)
        word = aCounter;
    std::memcpy(&snapshot, words, sizeof snapshot);
    return snapshot;
}

std::string Grab(const std::string& aVCP)
{
    const int descriptor = shm_open(StatusBlockName(aVCP).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (descriptor < 0)
        return "fail " + std::to_string(errno);
    void* address = mmap(nullptr, CRD6StatusSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (address == MAP_FAILED)
        return "fail " + std::to_string(errno);
    if (sem_wait(&static_cast<TRD6Status*>(address)->Semaphore) != 0)
        return "fail " + std::to_string(errno);
    return "held";  // mapping and descriptor kept until the process ends
}

} // namespace

int main()
{
    TRD6StatusOwner owner;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string reply;
        if (command == "create") {
            std::string vcp;
            long group = -1;
            words >> vcp >> group;
            reply = owner.Create(vcp, gid_t(group))
                        ? "ok"
                        : std::string("fail ") + RD6StatusStepName(owner.FailedStep()) + " " +
                              std::to_string(owner.FailedErrno());
        } else if (command == "publish") {
            std::string hex;
            words >> hex;
            TRD6StatusSnapshot snapshot;
            if (!HexToSnapshot(hex, snapshot))
                reply = "bad snapshot";
            else
                reply = owner.Publish(snapshot) ? "ok" : "skipped " + std::to_string(owner.Gate().LastError);
        } else if (command == "churn") {
            uint32_t count = 0, skipped = 0;
            words >> count;
            for (uint32_t counter = 1; counter <= count; ++counter)
                skipped += !owner.Publish(CounterSnapshot(counter));
            reply = "ok " + std::to_string(skipped);
        } else if (command == "grab") {
            std::string vcp;
            words >> vcp;
            reply = Grab(vcp);
        } else if (command == "close") {
            owner.Close();
            reply = "closed";
        } else if (command == "quit") {
            return 0;
        } else {
            reply = "unknown command";
        }
        std::cout << reply << std::endl;
    }
    return 0;
}
