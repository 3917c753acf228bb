#pragma once
// Drives a modal dialog as a user would: the test queues what the user does, then calls
// the routine that runs the dialog; once the dialog is the active modal window, the action
// runs inside the dialog's own event loop. The action must end the dialog.
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

// Runs aUserAction(dialog) once QApplication::activeModalWidget() is a shown window.
void WhenModalDialogShown(std::function<void(QWidget& aDialog)> aUserAction);
// The same once the active modal window is a shown one of class aClassName (or a subclass):
// for windows that open over other modal ones, such as a busy window or a pick list.
void WhenModalDialogShown(const char* aClassName, std::function<void(QWidget& aDialog)> aUserAction);

// For the template below: the test's failure and its state.
void FailModalDialogTest(const char* aWhat, const char* aClassName);
bool CurrentTestFailed();

// A user's whole visit to the next modal window, which must be a T: aUserAction runs on it and
// must end it. A window of another class, or one left open, fails the test; the window is then
// closed, so the test reports the failure instead of hanging.
template <typename T>
void WhenModalDialogShownAs(std::function<void(T&)> aUserAction)
{
    WhenModalDialogShown([action = std::move(aUserAction)](QWidget& aDialog) {
        if (auto* form = qobject_cast<T*>(&aDialog))
            action(*form);
        else
            FailModalDialogTest("the modal window is not a", T::staticMetaObject.className());
        if (aDialog.isVisible()) {
            if (!CurrentTestFailed())
                FailModalDialogTest("the user left open a", T::staticMetaObject.className());
            aDialog.close();
        }
    });
}

// A left click (or double click) at aPoint of aWidget, by default its centre, delivered
// through its window as the window system would: a window blocked by a modal one does not
// get it, and a double click arrives as press, release, press + double click, release.
void ClickThroughWindow(QWidget& aWidget, std::optional<QPoint> aPoint = std::nullopt);
void DoubleClickThroughWindow(QWidget& aWidget, std::optional<QPoint> aPoint = std::nullopt);
