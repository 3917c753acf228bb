/*
 * Creates a push button parented to aPanel, so it is deleted with the panel, and gives it the
 * panel style's standard image at a 16-pixel square beside its caption.
 */
#include "DialogButtonUnit.h"

#include <QPushButton>
#include <QString>

namespace {

constexpr int CButtonImageSize = 16;

}  // namespace

QPushButton* NewDialogButton(QWidget& aPanel, const QString& aObjectName, const QString& aText,
                             QStyle::StandardPixmap aImage)
{
    auto* button = new QPushButton(aPanel.style()->standardIcon(aImage), aText, &aPanel);
    button->setObjectName(aObjectName);
    button->setIconSize(QSize(CButtonImageSize, CButtonImageSize));
    return button;
}
