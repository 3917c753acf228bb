#pragma once
// The scheme engine's only way to the user. The configurator implements it with dialogs, the
// tests with a script. Each call blocks until the user has answered.
#include <functional>
#include <string>

// Progress of a long exchange: one text per step ("Чтение ..."). May be empty: then not called.
using TOnExchangeProgress = std::function<void(const std::string& aComment)>;

class TSchemeUserInterface {
public:
    virtual ~TSchemeUserInterface() = default;

    // A Yes/No question; True for Yes.
    virtual bool AskYesNo(const std::string& aText) = 0;
    // A message the user acknowledges.
    virtual void ShowMessage(const std::string& aText) = 0;
    // A number prompt showing aValue with aDecimals digits after the point, within aMin..aMax
    // (0 for either means no limit on that side). True and aValue set on OK; False and aValue
    // unchanged on Cancel.
    virtual bool EditSingleValue(float& aValue, const std::string& aPrompt, float aMin, float aMax, int aDecimals) = 0;
    // Opens a file (a screenshot) with the desktop's default application.
    virtual void OpenWithDefaultApplication(const std::string& aPath) = 0;
};
