/*
 * Implements the scheme engine's user calls by wrapping each one in RunOnGuiThread, so a call from
 * an exchange's worker thread waits while the GUI thread shows the window. Answers are written
 * into locals captured by reference, and the wait keeps those locals alive until the lambda has
 * run. Each box shows its text as plain text under the application's display name, placed above
 * the topmost window.
 */
#include "SchemeUserInterfaceLUnit.h"

#include "DialogOwnerUnit.h"
#include "EditVariableNumberUnit.h"
#include "Utf8TextUnit.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

#include <exception>

namespace {

// Scheme and device texts come from outside: never read as markup.
QMessageBox::StandardButton ShowMessageBox(QMessageBox::Icon aIcon, const std::string& aText,
                                           QMessageBox::StandardButtons aButtons,
                                           QMessageBox::StandardButton aDefault)
{
    QMessageBox box(aIcon, QApplication::applicationDisplayName(), FromUtf8(aText), aButtons);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(aDefault);
    PlaceAboveTopmostWindow(box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void RunOnGuiThread(const std::function<void()>& aAction)
{
    QCoreApplication* application = QCoreApplication::instance();
    // On the GUI thread the action runs at once: a blocking queued call to the calling thread
    // itself would never be served and would hang.
    if (QThread::currentThread() == application->thread()) {
        aAction();
        return;
    }
    // No exception may cross Qt's dispatch: it is carried back by hand.
    std::exception_ptr failure;
    // failure lives on the caller's stack; BlockingQueuedConnection holds the caller here until
    // the lambda has stored any exception in it.
    QMetaObject::invokeMethod(
        application,
        [&] {
            try {
                aAction();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

bool TSchemeUserInterfaceL::AskYesNo(const std::string& aText)
{
    bool yes = false;
    RunOnGuiThread([&] {
        yes = ShowMessageBox(QMessageBox::Question, aText, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
              QMessageBox::Yes;
    });
    return yes;
}

void TSchemeUserInterfaceL::ShowMessage(const std::string& aText)
{
    RunOnGuiThread([&] { ShowMessageBox(QMessageBox::Information, aText, QMessageBox::Ok, QMessageBox::Ok); });
}

bool TSchemeUserInterfaceL::EditSingleValue(float& aValue, const std::string& aPrompt, float aMin, float aMax,
                                            int aDecimals)
{
    bool confirmed = false;
    // The user edits a copy, so aValue changes only when they confirm.
    float value = aValue;
    RunOnGuiThread([&] { confirmed = ::EditSingleValue(value, FromUtf8(aPrompt), aMin, aMax, aDecimals); });
    if (confirmed)
        aValue = value;
    return confirmed;
}

void TSchemeUserInterfaceL::OpenWithDefaultApplication(const std::string& aPath)
{
    RunOnGuiThread([&] { QDesktopServices::openUrl(QUrl::fromLocalFile(FromUtf8(aPath))); });
}

TOnExchangeProgress TSchemeUserInterfaceL::ProgressOnGuiThread(std::function<void(const QString& aComment)> aShow)
{
    // aShow is moved into the callback, which owns it for as long as the engine keeps the
    // callback.
    return [show = std::move(aShow)](const std::string& aComment) {
        RunOnGuiThread([&] { show(FromUtf8(aComment)); });
    };
}
