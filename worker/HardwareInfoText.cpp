#include "HardwareInfoText.h"

#include <QStringList>

bool parseHardwareInfo(const QString &text, QString *mac, QString *version)
{
    const QStringList parts = text.trimmed().split(QStringLiteral("\r\n"), Qt::KeepEmptyParts);
    if (parts.size() <= 1)
        return false;
    *mac = parts.at(0).toUpper();
    *version = parts.at(1);
    return true;
}
