/*
 * Helpers for the USB tests: a polling wait, a count of this process's open descriptors, and
 * builders of byte vectors.
 */
#include "UsbTestFixture.h"

#include <dirent.h>

#include <thread>

bool UsbTest::WaitUntil(const std::function<bool()>& aCondition, std::chrono::milliseconds aDeadline)
{
    const auto end = std::chrono::steady_clock::now() + aDeadline;
    while (!aCondition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // The condition is polled every 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int UsbTest::OpenDescriptorCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        // The count includes "." and ".." and the directory's own descriptor, so it is only
        // comparable with another call of this function.
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> aValues)
{
    std::vector<uint8_t> result;
    for (int value : aValues)
        result.push_back(static_cast<uint8_t>(value));
    return result;
}

std::vector<uint8_t> Pattern(size_t aCount, uint8_t aSeed)
{
    std::vector<uint8_t> result(aCount);
    for (size_t i = 0; i < aCount; ++i)
        result[i] = static_cast<uint8_t>(aSeed + i * 7);
    return result;
}
