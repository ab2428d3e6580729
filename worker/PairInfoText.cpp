#include "PairInfoText.h"

#include "SecretMask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

const QString countryCodeKey = QStringLiteral("countryCode");

// A value as the user reads it: strings without quotes or escapes, anything
// else in compact JSON (true, 12, null, [1,2], {"a":1}).
QString valueText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // A QJsonDocument holds only arrays and objects; wrap and unwrap.
    const QByteArray wrapped = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

QString masked(const QJsonObject &object, QJsonDocument::JsonFormat format)
{
    return FluxLog::maskSecrets(QString::fromUtf8(QJsonDocument(object).toJson(format)));
}

} // namespace

QString PairInfoText::mask()
{
    return FluxLog::secretMask();
}

PairInfoText PairInfoText::fromReply(const QByteArray &utf8)
{
    PairInfoText text;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        text.loggedReply = QStringLiteral("(not a JSON object, %1 bytes)").arg(utf8.size());
        text.loggedJson = QStringLiteral("{\n}\n");
        return text;
    }
    text.isObject = true;
    QJsonObject object = document.object();
    text.loggedReply = masked(object, QJsonDocument::Compact);

    object.remove(countryCodeKey);
    text.loggedJson = masked(object, QJsonDocument::Indented);

    // QJsonObject iterates in ascending key order.
    QStringList lines;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        lines << it.key() + QLatin1Char(':') + valueText(it.value());
    text.lines = lines.join(QLatin1Char('\n'));
    return text;
}
