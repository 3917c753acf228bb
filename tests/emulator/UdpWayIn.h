#pragma once
// The converters' UDP way in. Each converter answers on its own address (127.0.0.N:1337) from a
// socket bound there. A socket bound to one address does not receive 255.255.255.255, so
// broadcasts come in on a wildcard listener on the port (SO_REUSEADDR, so several emulators
// on one machine all hear them) and each converter answers from its own socket.
// One thread serves every socket; late answers are timed, never slept on.

#include "EmulatedConverter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rd6emu {

struct UdpEndpoint {
    std::string address;  // dotted IPv4, e.g. "127.0.0.2"
    std::shared_ptr<EmulatedConverter> converter;
};

class UdpWayIn {
public:
    // Binds every endpoint (and, with broadcast, the wildcard listener). Throws std::runtime_error.
    UdpWayIn(std::vector<UdpEndpoint> endpoints, std::uint16_t port, bool broadcast);
    ~UdpWayIn();
    UdpWayIn(const UdpWayIn&) = delete;
    UdpWayIn& operator=(const UdpWayIn&) = delete;

    // The address other-address answers come from.
    static constexpr const char* OtherAddress = "127.255.255.254";

private:
    struct Served;
    struct Scheduled;
    void Run();

    std::vector<std::unique_ptr<Served>> served_;
    int wildcard_ = -1;
    int otherAddress_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
};

}  // namespace rd6emu
