/*
 * Shows a text from outside as plain text in a modal box titled "РД-6" with only an OK button.
 */
#include "PlainMessageUnit.h"

#include "Utf8TextUnit.h"

#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

void ShowPlainMessage(QWidget* aOwner, const std::string& aText)
{
    QMessageBox box(QMessageBox::NoIcon, u"РД-6"_s, FromUtf8(aText), QMessageBox::Ok, aOwner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
