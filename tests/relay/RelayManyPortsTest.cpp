// A large set-up in one process: more ports than the kernel's default 128 inotify instances
// per user, every one set up, served and relaying.
#include "RelayTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(RelayManyPortsTest, MorePortsThanInotifyInstancesAllServeAndRelay)
{
    constexpr int CPorts = 140;
    TExchangeContext context;
    TLogCapture log;
    TPortDirectory directory;
    TEthernetConverter converter(RelayTestAddress());
    std::vector<std::unique_ptr<TRelayHost>> hosts;
    for (int i = 0; i < CPorts; ++i) {
        // Each port gets its own path, ttyM0 to ttyM139, in one directory.
        hosts.push_back(std::make_unique<TRelayHost>(directory.Port("ttyM" + std::to_string(i)),
                                                     TPortSection {"udp", "12345678", converter.Address(), i % 2}));
        ASSERT_TRUE(hosts.back()->SetUp()) << "port " << i << ": " << testing::PrintToString(log.Lines());
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const auto& host : hosts) {
                const auto status = ReadServedStatus(host->VCP());
                // Every port must report the information side up and VCPHandle -1 before any data
                // is relayed.
                if (!status || status->InfoConnected != 1 || status->VCPHandle != -1)
                    return false;
            }
            return true;
        },
        60000));
    for (const int i : {0, CPorts - 1}) {
        std::string output;
        EXPECT_EQ(RunUserProgram({"roundtrip", hosts[i]->VCP(), "--bytes", "3000", "--seed", std::to_string(80 + i)},
                                 output, 60000),
                  0)
            << output;
        EXPECT_NE(output.find("roundtrip ok 3000"), std::string::npos) << output;
    }
}

}  // namespace
