/*
 * Edits the converter's configuration in a modal dialog built around a variables grid frame.
 * ConfigureRD6 loads the scheme from an embedded resource and ties it to the grid and the exchange
 * interface. It then reads every variable with a busy window shown and runs the dialog. OK writes
 * the scheme's variables back and closes the dialog only when the write finished. The grid frame
 * reports each exchange through three callbacks that open, update and delete the busy window; the
 * end callback raises when the exchange failed. FWriting keeps OK, Cancel, Escape and closing from
 * acting while a write runs.
 */
#include "RD6ConfigurationLUnit.h"

#include "CMSchemeUnit.h"
#include "CMVariablesGridLUnit.h"
#include "DialogButtonUnit.h"
#include "EmbeddedResourcesUnit.h"
#include "ExceptionUnit.h"
#include "FillInUnit.h"
#include "PlainMessageUnit.h"
#include "ProgressUnit.h"
#include "ReportBlockUnit.h"
#include "SchemeUserInterfaceLUnit.h"
#include "Utf8TextUnit.h"
#include "VariableUnit.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int CClientWidth = 640;
constexpr int CClientHeight = 480;
constexpr int CControlPanelHeight = 38;
constexpr int CAnimationIntervalMs = 100;

}  // namespace

TRD6ConfigurationForm::TRD6ConfigurationForm(QWidget* aOwner) : QDialog(aOwner)
{
    setObjectName(u"RD6ConfigurationForm"_s);
    setWindowTitle(FromUtf8(RSRD6Configuration));
    resize(CClientWidth, CClientHeight);

    CMVariablesGridFrame = new TCMVariablesGridFrame(this);
    CMVariablesGridFrame->setObjectName(u"CMVariablesGridFrame"_s);

    pnControl = new QWidget(this);
    pnControl->setObjectName(u"pnControl"_s);
    pnControl->setFixedHeight(CControlPanelHeight);
    btOK = NewDialogButton(*pnControl, u"btOK"_s, u"OK"_s, QStyle::SP_DialogOkButton);
    btCancel = NewDialogButton(*pnControl, u"btCancel"_s, u"Отмена"_s, QStyle::SP_DialogCancelButton);
    // Enter in the grid must not write the converter.
    btOK->setAutoDefault(false);
    btCancel->setAutoDefault(false);
    auto* controlLayout = new QHBoxLayout(pnControl);
    controlLayout->addWidget(btOK);
    controlLayout->addStretch();
    controlLayout->addWidget(btCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(CMVariablesGridFrame, 1);
    layout->addWidget(pnControl);

    AnimationTimer = new QTimer(this);
    AnimationTimer->setObjectName(u"AnimationTimer"_s);
    AnimationTimer->setInterval(CAnimationIntervalMs);

    connect(AnimationTimer, &QTimer::timeout, this, &TRD6ConfigurationForm::AnimationTimerTimer);
    connect(btOK, &QPushButton::clicked, this, &TRD6ConfigurationForm::btOKClick);
    connect(btCancel, &QPushButton::clicked, this, &TRD6ConfigurationForm::reject);

    // Each exchange the frame runs reports through these three callbacks. The end one raises on
    // failure, which is how a failed read or write reaches ConfigureRD6 or btOKClick.
    CMVariablesGridFrame->FOnExchangeStart = [this](const std::string& aComment) {
        CMVariablesGridFrameExchangeStart(aComment);
    };
    CMVariablesGridFrame->FOnExchangeProgress = [this](const std::string& aComment) {
        CMVariablesGridFrameExchangeProgress(aComment);
    };
    CMVariablesGridFrame->FOnExchangeEnd = [this](bool aSuccess, const std::string& aComment) {
        CMVariablesGridFrameExchangeEnd(aSuccess, aComment);
    };
}

TRD6ConfigurationForm::~TRD6ConfigurationForm() = default;

void TRD6ConfigurationForm::AnimationTimerTimer()
{
    try {
        TCMScheme* scheme = CMVariablesGridFrame->CMScheme();
        if (scheme == nullptr)
            return;
        CMVariablesGridFrame->AnimateExchange();
        for (const auto& variable : scheme->FVariables)
            variable->FDisplayColor.FadeColor();
    } catch (const std::exception& failure) {
        // Stops the timer on the first failure, so the message is shown once and not every 100 ms.
        AnimationTimer->stop();
        ShowPlainMessage(this, failure.what());
    }
}

void TRD6ConfigurationForm::btOKClick()
{
    TCMScheme* scheme = CMVariablesGridFrame->CMScheme();
    // FWriting stops a second OK, coming from the nested event loops of the busy window and the
    // message boxes, from starting another write.
    if (FWriting || scheme == nullptr)
        return;
    FWriting = true;
    bool written = false;
    try {
        try {
            written = CMVariablesGridFrame->WriteVariables(WritePassVariables(*scheme));
        } catch (const EReportNotSaved& failure) {
            // Raised only after a complete write: writing again would not bring the report back.
            ShowPlainMessage(this, FillIn(RSReportNotSaved, {failure.what()}));
            written = true;
        }
    } catch (const EAbort&) {
    } catch (const std::exception& failure) {
        // Any other failure is shown and the dialog stays open, so OK can be pressed again; EAbort
        // also leaves it open, but without a message.
        ShowPlainMessage(this, failure.what());
    }
    // Cleared before accept on every caught outcome, so Cancel and closing work again afterwards.
    FWriting = false;
    if (written)
        accept();
}

void TRD6ConfigurationForm::CMVariablesGridFrameExchangeStart(const std::string& aComment)
{
    // The old window is deleted before the new one is built, so two busy windows never exist at
    // once.
    FProgressForm.reset();
    // Passing false as a bool picks the indicator form without Cancel.
    FProgressForm = std::make_unique<TProgressForm>(parentWidget(), FromUtf8(RSRD6Configuration),
                                                    FromUtf8(aComment), false);
}

void TRD6ConfigurationForm::CMVariablesGridFrameExchangeProgress(const std::string& aComment)
{
    // A special procedure reports outside any pass: its own busy window shows the text.
    if (FProgressForm)
        FProgressForm->UpdateIndicator(FromUtf8(aComment));
}

void TRD6ConfigurationForm::CMVariablesGridFrameExchangeEnd(bool aSuccess, const std::string& aComment)
{
    // Deleted before raising, so the busy window never outlives a failed exchange.
    FProgressForm.reset();
    if (!aSuccess)
        throw Exception(aComment);
}

// Cancel and Escape both arrive here, and during a write both are ignored.
void TRD6ConfigurationForm::reject()
{
    if (!FWriting)
        QDialog::reject();
}

void TRD6ConfigurationForm::closeEvent(QCloseEvent* aEvent)
{
    if (FWriting)
        aEvent->ignore();
    else
        QDialog::closeEvent(aEvent);
}

// The read pass is the tech number first, when the scheme has one, then the write pass. So the
// tech number is read but never written.
std::vector<TVariable*> ReadPassVariables(const TCMScheme& aCMScheme)
{
    std::vector<TVariable*> variables;
    if (aCMScheme.FTechNumber)
        variables.push_back(aCMScheme.FTechNumber.get());
    const std::vector<TVariable*> rest = WritePassVariables(aCMScheme);
    variables.insert(variables.end(), rest.begin(), rest.end());
    return variables;
}

// Every scheme variable in the scheme's order, as raw pointers that the scheme keeps owning.
std::vector<TVariable*> WritePassVariables(const TCMScheme& aCMScheme)
{
    std::vector<TVariable*> variables;
    variables.reserve(aCMScheme.FVariables.size());
    for (const auto& variable : aCMScheme.FVariables)
        variables.push_back(variable.get());
    return variables;
}

// Looks the scheme up among the embedded resources.
void ConfigureRD6(TExchangeInterface& aExchangeInterface, QWidget* aOwner)
{
    ConfigureRD6(aExchangeInterface, aOwner, FindEmbeddedResource);
}

void ConfigureRD6(TExchangeInterface& aExchangeInterface, QWidget* aOwner, const TResourceLookup& aFindResource)
{
    // Declared in the order of creation, so the window goes first, then the scheme, then the
    // resource, also when a step raises. The resource's bytes are part of the program.
    const std::optional<std::span<const uint8_t>> stream = aFindResource(CRD6SchemeResourceName);
    if (!stream)
        throw Exception(RSSchemeResourceNotFound);
    // Declared before the scheme, so the scheme's pointer to it stays valid until the scheme is
    // gone.
    TSchemeUserInterfaceL userInterface;
    const std::unique_ptr<TCMScheme> scheme = TCMScheme::FromResource(*stream);
    scheme->SetUserInterface(&userInterface);
    const auto form = std::make_unique<TRD6ConfigurationForm>(aOwner);

    TCMVariablesGridFrame& frame = *form->CMVariablesGridFrame;
    frame.SetCMScheme(scheme.get());
    frame.FPExchangeInterface = &aExchangeInterface;
    // Variables whose conditions fail stay on the grid, greyed.
    frame.SetHideUnconditional(false);
    scheme->FIgnoreRequirements = true;
    // A double click is the only action in the grid.
    frame.FDisableRMB = true;
    frame.FDisableF5F9 = true;

    // Started before the first read, so the grid already animates while that read runs.
    form->AnimationTimer->start();
    // A failed read raises from the end handler.
    frame.ReadVariables(ReadPassVariables(*scheme));
    frame.ShowGridVariables();
    // Blocks until OK finishes a write or the dialog is cancelled.
    form->exec();
}
