#pragma once
// The OK and Cancel buttons of RD6L's dialogs: one look everywhere, the style's standard
// images at 16 × 16.
#include <QStyle>

class QPushButton;
class QString;
class QWidget;

// A push button on aPanel named aObjectName, captioned aText, with the style's image aImage
// (QStyle::SP_DialogOkButton, QStyle::SP_DialogCancelButton).
QPushButton* NewDialogButton(QWidget& aPanel, const QString& aObjectName, const QString& aText,
                             QStyle::StandardPixmap aImage);
