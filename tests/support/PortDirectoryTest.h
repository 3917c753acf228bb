#pragma once
// A test fixture with a root-owned 0755 directory under /tmp, as /dev/rd6 is, for ports and a
// configuration file beside them; removed with everything in it. Skips unless run as root: the
// port path validator accepts only directories that root owns.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TPortDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: a port directory must be owned by root";
        std::string pattern = "/tmp/rd6-ports-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Base = pattern;
        ASSERT_EQ(::chmod(Base.c_str(), 0755), 0);
        Config = Base + "/rd6d.conf";
    }
    void TearDown() override
    {
        if (!Base.empty())
            std::filesystem::remove_all(Base);
    }

    std::string Port(const std::string& aName) const { return Base + "/" + aName; }
    std::string ConfigText() const
    {
        std::ifstream in(Config, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string Base;
    std::string Config;
};
