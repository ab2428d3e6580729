// Pairing replies of any content (the dongle's JSON, or anything else) turn
// into text without fault; the country code never becomes a line, and the
// password's value never reaches the forms meant for the log.
#include "PairInfoText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

// Qt 5.15's JSON parser leaks the earlier value of a key that appears twice
// when that value is an object or an array; the pairing reply can hold
// such a document. Full stacks, so the suppression sees the parser's frame.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:QJsonDocument::fromJson\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray reply(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const PairInfoText text = PairInfoText::fromReply(reply);
    if (!text.isObject) {
        if (!text.lines.isEmpty())
            std::abort();
        return 0;
    }
    // Keys holding a colon or a line feed, or values holding a line feed, make
    // lines that only look like others; with none of them, each line is one
    // member, its key before the first colon.
    const QJsonObject members = QJsonDocument::fromJson(reply).object();
    bool plain = true;
    for (auto it = members.constBegin(); it != members.constEnd(); ++it)
        plain = plain && !it.key().contains(QLatin1Char(':')) && !it.key().contains(QLatin1Char('\n'))
            && !(it.value().isString() && it.value().toString().contains(QLatin1Char('\n')));
    if (plain && !text.lines.isEmpty())
        for (const QString &line : text.lines.split(QLatin1Char('\n')))
            if (line.section(QLatin1Char(':'), 0, 0) == QLatin1String("countryCode"))
                std::abort();

    const QJsonObject object = QJsonDocument::fromJson(reply).object();
    const QJsonValue password = object.value(QStringLiteral("password"));
    if (password.isString()) {
        // The value as it would stand in either logged form (compact or indented).
        const QString shown = QString::fromUtf8(
            QJsonDocument(QJsonObject { { QStringLiteral("p"), password } }).toJson(QJsonDocument::Compact))
                                  .mid(5);
        const QString quoted = shown.left(shown.size() - 1);
        if (quoted != QLatin1String("\"") + PairInfoText::mask() + QLatin1String("\"")
            && (text.loggedReply.contains(QLatin1String("\"password\":") + quoted)
                || text.loggedJson.contains(QLatin1String("\"password\": ") + quoted)))
            std::abort();
    }
    return 0;
}
