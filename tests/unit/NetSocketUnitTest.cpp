/*
 * Tests for IPv4 parsing and socket address building. Only dotted four-part IPv4 text without
 * blanks is accepted, and names are never resolved. MakeSocketAddress throws ESocketError, whose
 * message quotes the rejected host.
 */
#include "NetSocketUnit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

TEST(NetAddressTest, OnlyDottedIPv4IsAnAddress)
{
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.2", true},
        {"192.168.1.240", true},
        {"255.255.255.255", true},
        {"0.0.0.0", true},
        {"localhost", false},  // no name lookup
        {"1.2.3", false},
        {"1", false},
        {"256.1.1.1", false},
        {" 1.2.3.4", false},
        {"1.2.3.4 ", false},
        {"::1", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases) {
        in_addr address {};
        EXPECT_EQ(ParseIPv4Address(text, address), valid) << '"' << text << '"';
    }
}

TEST(NetAddressTest, EndpointNamesTheBadAddress)
{
    // The host and port read back from the built address exactly as given.
    const sockaddr_in endpoint = MakeSocketAddress("127.0.0.2", 1337);
    EXPECT_EQ(SocketAddressHost(endpoint), "127.0.0.2");
    EXPECT_EQ(SocketAddressPort(endpoint), 1337);
    try {
        MakeSocketAddress("converter.local", 1337);
        FAIL() << "no exception";
    } catch (const ESocketError& error) {
        EXPECT_NE(std::string(error.what()).find("converter.local"), std::string::npos);
    }
}

}  // namespace
