#pragma once
// The scheme engine's way to the user in RD6L: message boxes, the number prompt and the
// desktop's file opener. The engine may call it from the worker thread of an exchange: each
// call then runs on the GUI thread while the worker waits for the answer. Its windows open
// above the topmost modal window (the busy window during an exchange).
#include "SchemeUserInterfaceUnit.h"

#include <QString>

#include <functional>

class TSchemeUserInterfaceL : public TSchemeUserInterface {
public:
    bool AskYesNo(const std::string& aText) override;
    void ShowMessage(const std::string& aText) override;
    bool EditSingleValue(float& aValue, const std::string& aPrompt, float aMin, float aMax, int aDecimals) override;
    void OpenWithDefaultApplication(const std::string& aPath) override;

    // A progress callback for the engine: each report is handed to aShow on the GUI thread,
    // and the caller goes on once it has been shown.
    static TOnExchangeProgress ProgressOnGuiThread(std::function<void(const QString& aComment)> aShow);
};

// Runs aAction on the GUI thread: at once when called there, otherwise queued to it while the
// calling thread waits. What aAction throws is rethrown on the calling thread. The GUI thread
// must be handling events meanwhile (it does while a device call runs on the worker).
void RunOnGuiThread(const std::function<void()>& aAction);
