// Stopping many ports whose converters are silent: a delete and SIGTERM do not sit out the
// converters' information reads, and the ports stop together.
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace rd6test {
namespace {

// A converter that never answers: a UDP socket on its address's port 1337 that reads nothing.
class TSilentConverter {
public:
    // Binding to the converter's own address on port 1337 means requests aimed at the converter
    // arrive here and are never read, so each port's read gets no answer.
    explicit TSilentConverter(const std::string& aAddress) : FAddress(aAddress)
    {
        FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(1337);
        ::inet_pton(AF_INET, aAddress.c_str(), &address.sin_addr);
        // False when either socket or bind failed; the test asserts it for each converter before
        // starting the service.
        Bound = FSocket >= 0 && ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TSilentConverter() { ::close(FSocket); }
    TSilentConverter(const TSilentConverter&) = delete;
    TSilentConverter& operator=(const TSilentConverter&) = delete;

    bool Bound = false;
    const std::string& Address() const { return FAddress; }

private:
    std::string FAddress;
    int FSocket = -1;
};

TEST(ServiceStopTest, DeleteAndSigtermWithSilentConvertersEndWithinThreeSeconds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "rd6d runs as root: port directories and status blocks are root's";
    // With 100 kept ports and 10 deleted ones, the ports are numbered ttyQ0 to ttyQ109.
    constexpr int CKept = 100;
    constexpr int CDeleted = 10;
    TScratchDirectory scratch;
    const TServicePaths paths = ServicePathsIn(scratch);
    const std::string ports = scratch / "ports";
    std::filesystem::create_directory(ports);
    ::chmod(ports.c_str(), 0755);
    std::vector<std::unique_ptr<TSilentConverter>> converters;
    std::string kept;
    std::string all;
    for (int i = 0; i < CKept + CDeleted; ++i) {
        converters.push_back(std::make_unique<TSilentConverter>("127.88." + std::to_string(i / 200) + "." +
                                                                std::to_string(i % 200 + 1)));
        ASSERT_TRUE(converters.back()->Bound) << converters.back()->Address();
        const std::string section = EthernetSection(ports + "/ttyQ" + std::to_string(i), converters.back()->Address(), 0);
        all += section;
        if (i < CKept)
            kept += section;
    }
    // The service starts with all 110 sections. The kept-only config is written just before the
    // reload.
    WriteFile(paths.Config, all);
    TChildProcess service(ServiceArguments(paths));
    ASSERT_TRUE(WaitForPIDText(paths.PIDFile, service.Pid()));
    // Every port must be served before timing begins, so the reload really has live ports to stop.
    for (int i = 0; i < CKept + CDeleted; ++i)
        ASSERT_TRUE(PortServed(ports + "/ttyQ" + std::to_string(i))) << i;

    // Every port now waits for its converter's answer.
    WriteFile(paths.Config, kept);
    // The reload must remove ttyQ100 to ttyQ109, whose reads are all still waiting on silent
    // converters.
    auto begun = TClock::now();
    EXPECT_EQ(Request(paths.Socket, R"({"command":"reload"})"), R"({"result":"success"})");
    EXPECT_LT(TClock::now() - begun, 3s) << "the deleted ports stop together, without waiting for their reads";
    // ttyQ100 is the first deleted port; its symlink must be gone once the reply arrived.
    EXPECT_FALSE(PathExists(ports + "/ttyQ" + std::to_string(CKept)));

    begun = TClock::now();
    service.Signal(SIGTERM);
    // Wait kills the service and returns -1 after 30s, so a hang fails here as well as in the
    // timing check.
    EXPECT_EQ(service.Wait(30s), 0);
    EXPECT_LT(TClock::now() - begun, 3s) << "SIGTERM ends the service without waiting for the reads";
    // SIGTERM also removes the kept ports' symlinks.
    EXPECT_FALSE(PathExists(ports + "/ttyQ0"));
}

}  // namespace
}  // namespace rd6test
