#pragma once
// The converter's configuration window: the whole configuration of one converter, read through
// the scheme built into the program, shown in the variables grid for editing and written back
// by OK. Opened by the main window's Configure action on a copy of a served port's link.
#include "ExchangeInterfaceLinuxUnit.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QPushButton;
class QTimer;
class TCMScheme;
class TCMVariablesGridFrame;
class TProgressForm;
class TVariable;

inline const std::string RSRD6Configuration = "Конфигурация РД-6";
inline const std::string RSSchemeResourceNotFound = "Не найдена схема конфигурации РД-6!";
// The converter holds the new values, only the report block is missing: the window closes.
inline const std::string RSReportNotSaved = "Конфигурация записана в прибор, но отчёт не сохранён: %s";

// Where the program's data are found by name (scheme/EmbeddedResourcesUnit's lookup).
using TResourceLookup = std::function<std::optional<std::span<const uint8_t>>(std::string_view aName)>;

class TRD6ConfigurationForm : public QDialog {
    Q_OBJECT

public:
    // A window centred on aOwner; the busy windows of its exchanges belong to aOwner too.
    explicit TRD6ConfigurationForm(QWidget* aOwner);
    ~TRD6ConfigurationForm() override;

    QWidget* pnControl;
    QPushButton* btOK;
    QPushButton* btCancel;
    TCMVariablesGridFrame* CMVariablesGridFrame;
    QTimer* AnimationTimer;

    // The busy window of the exchange in progress, or none.
    std::unique_ptr<TProgressForm> FProgressForm;

    // Repaints the grid's flash colours and fades them: black within 2 s.
    void AnimationTimerTimer();
    // Writes every writable variable; closes with OK once they are all in the converter.
    void btOKClick();
    void CMVariablesGridFrameExchangeStart(const std::string& aComment);
    void CMVariablesGridFrameExchangeProgress(const std::string& aComment);
    // Raises aComment when the exchange failed.
    void CMVariablesGridFrameExchangeEnd(bool aSuccess, const std::string& aComment);

public slots:
    // Cancel and Escape: the window closes and nothing is written, unless a write runs.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* aEvent) override;

private:
    // Set while OK's write pass runs: the window stays as it is until the pass has ended.
    bool FWriting = false;
};

// The variables a read pass of the configuration window reads, in order: the tech number
// first (the report file is named after it), then every variable of the scheme.
std::vector<TVariable*> ReadPassVariables(const TCMScheme& aCMScheme);
// The variables OK writes, in scheme order; the tech number is set at the factory only.
std::vector<TVariable*> WritePassVariables(const TCMScheme& aCMScheme);

// Runs the configuration window for the converter behind aExchangeInterface, modal over aOwner:
// reads the converter, lets the user edit and writes on OK. The link is used in place, and what
// the scheme's write hooks change in it stays. Raises Exception with RSSchemeResourceNotFound
// when aFindResource has no converter scheme, and what the first read raises ("Чтение: ошибка!"),
// in which case no window is shown.
void ConfigureRD6(TExchangeInterface& aExchangeInterface, QWidget* aOwner);
void ConfigureRD6(TExchangeInterface& aExchangeInterface, QWidget* aOwner, const TResourceLookup& aFindResource);
