#pragma once
// Where a dialog opened without an owner belongs: above the window the user is looking at,
// and above the busy window when one is up, so that a question asked during an exchange is
// not hidden behind it.
class QWidget;

// The topmost modal window, else the active window, else none.
QWidget* TopmostDialogOwner();

// Makes aDialog a child window of TopmostDialogOwner(), staying on top when that one does.
// Call before the dialog is shown.
void PlaceAboveTopmostWindow(QWidget& aDialog);
