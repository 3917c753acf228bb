#pragma once
// Fails the running test for every status block left behind under a test's own name prefix,
// and removes it, so one test's leak never meets the next.
#include "TRD6StatusUnit.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <filesystem>
#include <string>

inline void FailOnStatusBlocksLeftBehind(const std::string& aVCPPrefix)
{
    const std::string prefix = StatusBlockName(aVCPPrefix).substr(1);
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            ADD_FAILURE() << "status block left behind: " << name;
            shm_unlink(("/" + name).c_str());
        }
    }
}
