/*
 * Finds the window a dialog opened without an owner should sit over: the active modal window
 * first, then the active window. It then reparents the dialog onto that window, keeping its
 * stay-on-top hint.
 */
#include "DialogOwnerUnit.h"

#include <QApplication>
#include <QWidget>

QWidget* TopmostDialogOwner()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

void PlaceAboveTopmostWindow(QWidget& aDialog)
{
    QWidget* owner = TopmostDialogOwner();
    // With no window to sit over, or when the dialog is itself that window, it keeps the parent it
    // has.
    if (owner == nullptr || owner == &aDialog)
        return;
    Qt::WindowFlags flags = aDialog.windowFlags();
    // The dialog inherits stay-on-top only from an owner that has it. Otherwise a stay-on-top busy
    // window would cover the question.
    if (owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        flags |= Qt::WindowStaysOnTopHint;
    // setParent drops the window flags it is not given.
    aDialog.setParent(owner, flags);
}
