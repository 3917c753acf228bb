/*
 * Both conversions pass the byte count explicitly, so embedded zero bytes are kept and no
 * terminator is needed.
 */
#include "Utf8TextUnit.h"

QString FromUtf8(std::string_view aText)
{
    return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size()));
}

std::string ToUtf8(const QString& aText)
{
    const QByteArray bytes = aText.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}
