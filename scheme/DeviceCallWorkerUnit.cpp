#include "DeviceCallWorkerUnit.h"

#include <chrono>
#include <exception>
#include <future>
#include <thread>

void RunDeviceCall(const std::function<void()>& aCall, const TEventPump& aPump)
{
    std::promise<void> outcome;
    std::future<void> ended = outcome.get_future();
    std::thread worker([&] {
        try {
            aCall();
            outcome.set_value();
        } catch (...) {
            outcome.set_exception(std::current_exception());
        }
        // Still on the worker: the caller joins it before aPump can go away.
        if (aPump.Wake)
            aPump.Wake();
    });

    std::exception_ptr pumpFailure;
    while (ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (pumpFailure) {
            // The events are no longer handled: wait for the call itself.
            ended.wait();
            break;
        }
        try {
            if (aPump.Pump)
                aPump.Pump();
            else
                ended.wait();
        } catch (...) {
            pumpFailure = std::current_exception();
        }
    }
    worker.join();
    // The call's own failure says more than one of the event handling.
    ended.get();
    if (pumpFailure)
        std::rethrow_exception(pumpFailure);
}
