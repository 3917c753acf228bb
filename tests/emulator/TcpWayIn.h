#pragma once
// The converters' TCP ways in: one listener per (address, port, role). The exchange role
// reassembles Ethernet requests from the byte stream and answers each as the converter says;
// the data-tunnel roles (ports 1338 and 1339) plug in beside it. One thread serves every
// socket; late and split answers are timed, never slept on. Connection behaviour a test
// switches on (close after k requests, drop idle connections, refuse connections) is read from
// the converter.

#include "EmulatedConverter.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rd6emu {

// RawEcho: an unframed echo of no converter, the reference a benchmark compares the relay with.
enum class TcpRole { Exchange, Rs232Tunnel, Rs485Tunnel, RawEcho };

std::string TcpRoleName(TcpRole role);  // "exchange" "rs232" "rs485" "raw-echo"

struct TcpListenerSpec {
    std::string address;
    std::uint16_t port = 0;
    TcpRole role = TcpRole::Exchange;
    std::shared_ptr<EmulatedConverter> converter;  // null for RawEcho
};

// The port of a tunnel role: 1338 (RS-232), 1339 (RS-485).
std::uint16_t TunnelPort(TcpRole role);

class TcpWayIn {
public:
    // Binds and listens on every spec. Throws std::runtime_error (also for a role not served yet).
    explicit TcpWayIn(std::vector<TcpListenerSpec> listeners);
    ~TcpWayIn();
    TcpWayIn(const TcpWayIn&) = delete;
    TcpWayIn& operator=(const TcpWayIn&) = delete;

    // Returns once the serving thread has gone round twice, so connection settings just made
    // on a converter are in force.
    void Sync();
    // Connections open now, over all listeners.
    int OpenConnections();

private:
    struct Listener;
    struct Connection;
    void Run();

    std::vector<std::unique_ptr<Listener>> listeners_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::mutex mutex_;
    std::condition_variable turned_;
    std::uint64_t turns_ = 0;
    int openConnections_ = 0;
    std::thread thread_;
};

}  // namespace rd6emu
