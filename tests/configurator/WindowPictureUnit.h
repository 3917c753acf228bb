#pragma once
// Saves a shown window as a PNG picture for review, once the window system has exposed it.
// The picture is the window's client area under a title bar drawn by the application's style,
// so that its caption shows also where no window manager draws one (Xvfb, offscreen).
#include <QDir>
#include <QString>

class QWidget;

// Saves aWindow's picture into aFolder/aName and prints the path on standard output; false, said
// on standard error, when the window never showed or the file could not be written.
bool SaveWindowPicture(QWidget& aWindow, const QDir& aFolder, const QString& aName);
