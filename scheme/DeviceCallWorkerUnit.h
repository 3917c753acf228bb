#pragma once
// A device call that may block (USB reads, waiting for UDP answers) runs on a worker thread
// while the calling thread, usually the GUI thread, keeps handling its own events. The caller
// waits for the call before it goes on, so at any moment one thread alone touches the scheme
// objects the call uses: they need no locks.
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// How the calling thread handles events while it waits. Pump handles what is pending or waits
// for more and returns; it is called again and again until the call has ended. Wake is called
// on the worker once the call has ended and must make a waiting Pump return (it may be empty
// when Pump never waits). Wake must not throw.
struct TEventPump {
    std::function<void()> Pump;
    std::function<void()> Wake;
};

// Runs aCall on a new thread and pumps events until it ends; the thread is joined before the
// return. What aCall throws is rethrown here, on the calling thread. A Pump that throws is let
// through once the call has ended,
// unless the call failed too.
void RunDeviceCall(const std::function<void()>& aCall, const TEventPump& aPump);

// The same for a call with a result, handed back to the calling thread.
template <typename TCall>
auto RunDeviceCallFor(TCall&& aCall, const TEventPump& aPump) -> decltype(aCall())
{
    using TResult = decltype(aCall());
    if constexpr (std::is_void_v<TResult>) {
        RunDeviceCall(std::forward<TCall>(aCall), aPump);
    } else {
        std::optional<TResult> result;
        RunDeviceCall([&] { result.emplace(aCall()); }, aPump);
        return std::move(*result);
    }
}
