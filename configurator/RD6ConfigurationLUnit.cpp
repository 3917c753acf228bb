#include "RD6ConfigurationLUnit.h"

#include "EmbeddedResourcesUnit.h"
#include "ExceptionUnit.h"
#include "Utf8TextUnit.h"

#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

void ConfigureRD6(TExchangeInterface& aExchangeInterface, QWidget* aOwner)
{
    if (!FindEmbeddedResource(CRD6SchemeResourceName))
        throw Exception(RSSchemeNotFound);
    // Until the variables grid exists, the window names the converter it would configure.
    QMessageBox box(QMessageBox::Information, u"Настройки РД-6"_s,
                    u"Настройки РД-6: "_s + FromUtf8(aExchangeInterface.CreateDescription()), QMessageBox::Ok,
                    aOwner);
    box.setObjectName(u"RD6ConfigurationForm"_s);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
