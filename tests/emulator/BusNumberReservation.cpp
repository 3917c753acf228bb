/*
 * Reserves a bus number by holding an exclusive, non-blocking flock on a file for that number. The
 * descriptor stays open inside the object, and the destructor's close releases the lock for the
 * next run.
 */
#include "BusNumberReservation.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rd6emu {

namespace {

constexpr int BusCount = 255;

int TryLock(int bus)
{
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/rd6emu-bus-%03d.lock", bus);
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    struct stat info;
    // A path that is not a regular file is refused, and O_NOFOLLOW already fails the open on a
    // symbolic link.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

BusNumberReservation::BusNumberReservation(std::optional<int> requested)
{
    if (requested) {
        number_ = *requested;
        return;
    }
    const int start = static_cast<int>(getpid() % BusCount);
    number_ = start + 1;
    for (int i = 0; i < BusCount; ++i) {
        // Tries each of 1..255 once, wrapping around from start+1: pid 300 gives start 45, so
        // 46..255 are tried and then 1..45.
        int bus = (start + i) % BusCount + 1;
        lockFd_ = TryLock(bus);
        if (lockFd_ >= 0) {
            number_ = bus;
            return;
        }
    }
}

BusNumberReservation::~BusNumberReservation()
{
    if (lockFd_ >= 0)
        close(lockFd_);
}

}  // namespace rd6emu
