// A small program that runs one exchange through the exchange library, for tests that need
// a second process or a program file of their own (traffic logs go beside it).
//
//   rd6_net_probe [--log com,tcp,udp] udp-read|tcp-read IP PORT ADDRESS COUNT
//   rd6_net_probe [--log ...] com TEXT
//   rd6_net_probe [--log ...] log-threads
// Exit status 0 when the exchange succeeded, 1 when it failed, 2 for bad arguments.
#include "ExchangeContextUnit.h"
#include "ExchangeFailureUnit.h"
#include "ExchangeUDPUnit.h"
#include "ExchangeWiFiUnit.h"
#include "LogUnit.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: rd6_net_probe [--log com,tcp,udp] udp-read|tcp-read IP PORT ADDRESS COUNT | "
                         "com TEXT | log-threads\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() >= 2 && arguments[0] == "--log") {
        const std::string& which = arguments[1];
        COMTrafficLogEnabled = which.find("com") != std::string::npos;
        TCPTrafficLogEnabled = which.find("tcp") != std::string::npos;
        UDPTrafficLogEnabled = which.find("udp") != std::string::npos;
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.empty())
        return Usage();
    TExchangeContext context;
    const std::string& command = arguments[0];
    if ((command == "udp-read" || command == "tcp-read") && arguments.size() == 5) {
        const std::string& ip = arguments[1];
        const auto port = static_cast<uint16_t>(std::stoul(arguments[2]));
        const auto address = static_cast<uint32_t>(std::stoul(arguments[3], nullptr, 0));
        std::vector<uint8_t> buffer(std::stoul(arguments[4]));
        const bool done = command == "udp-read" ? UDPReadMemory(ip, port, 'R', address, buffer)
                                                : TCPReadMemory(ip, port, 'R', address, buffer);
        if (!done)
            std::fprintf(stderr, "%s\n", LastExchangeFailure().Text.c_str());
        return done ? 0 : 1;
    }
    if (command == "com" && arguments.size() == 2) {
        if (COMTrafficLogEnabled)
            LogCOMExchange(CLogSent, arguments[1]);
        return 0;
    }
    if (command == "log-threads" && arguments.size() == 1) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([t] {
                const std::vector<uint8_t> bytes(40 + 300 * t, static_cast<uint8_t>(t));
                for (int i = 0; i < 100; ++i)
                    LogUDPExchange("127.0.0." + std::to_string(t), static_cast<uint16_t>(1000 + t), CLogSent, bytes);
            });
        for (auto& thread : threads)
            thread.join();
        return 0;
    }
    return Usage();
}
