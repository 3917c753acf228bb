#pragma once
// RD6L's requests to the running rd6d: one request per connection (the Qt-free client of
// exchange/), the wait for the one reply on a worker thread behind the busy window while the
// GUI keeps painting, every failure an Exception with the user's message.
#include "ControlClientUnit.h"
#include "TRD6SettingsUnit.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QWidget;

// The user's message for an exchange that brought no reply to parse, or empty when a reply
// came (Fault None).
std::string ControlExchangeFailureText(const TControlExchange& aExchange);
// The user's message for a parsed reply, or empty for success.
std::string ControlReplyFailureText(const TParsedControlReply& aReply);
// The user's message for the first field of aSettings that rd6d would refuse
// (TRD6Settings::InvalidField), or empty: checked before anything is sent, so that a moved
// port is never deleted for an add that cannot succeed.
std::string InvalidPortFieldText(const TRD6Settings& aSettings);
// "Ожидание ответа от rd6d (%d)..." with the seconds left.
std::string WaitingForRD6DText(int aSecondsLeft);

class TControlSocketClient {
public:
    // aOwner owns the busy window (the main window); aControlSocketName is the service's socket.
    TControlSocketClient(QWidget* aOwner, std::string aControlSocketName);

    // Sends aRequest (compact JSON, from BuildAddRequest or BuildDeleteRequest) on a fresh
    // connection and waits for the reply behind the busy window "Связь с rd6d" until fewer
    // than 1000 ms of FReplyDeadline remain. Returns only on a "success" reply; anything else
    // raises Exception with the user's message. Runs a nested event loop: timers, painting and
    // queued calls go on meanwhile, input goes only to the busy window.
    void SendJSONToRD6D(const std::string& aRequest) const;

    // Brings the service's port set in line with one new or edited port. aOldSettings: the
    // port as it was (none for a new port). A record with an invalid field is refused before
    // anything is sent. A port that moved to a new path is first deleted at its old path,
    // then aPortListChanged runs (the caller rebuilds its list); if the add then fails, the old
    // port is put back and the error says whether that worked. aPortListChanged also runs
    // after such a restore. Raises what SendJSONToRD6D raises.
    void ApplyDeviceSettings(const TRD6Settings& aSettings, const std::optional<TRD6Settings>& aOldSettings,
                             const std::function<void()>& aPortListChanged = {}) const;

    std::string FControlSocketName;
    // The whole wait, from the send; tests shorten it.
    std::chrono::milliseconds FReplyDeadline = CControlReplyDeadline;

private:
    // The add of a moved port failed after its old path was deleted: put the old port back.
    std::string RestoreMovedPort(const TRD6Settings& aSettings, const TRD6Settings& aOldSettings) const;

    QWidget* FOwner;
};
