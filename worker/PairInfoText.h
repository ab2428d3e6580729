#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Turns the dongle's pairing-information reply (a JSON object, UTF-8) into the
// text shown to the user and into the forms that may be logged. Pure, so the
// fuzz target can call it.
struct PairInfoText
{
    // One "key:value" line per member in ascending key order, "countryCode"
    // left out; strings as they are, other values as compact JSON. Empty when
    // the reply is not a JSON object (or has no other member).
    QString lines;
    // The reply as received, compact, with every secret value masked
    // (FluxLog::maskSecrets); a placeholder when it is not a JSON object,
    // since then the secrets cannot be located to mask them.
    QString loggedReply;
    // The indented JSON text without "countryCode", secrets masked.
    QString loggedJson;
    bool isObject = false;

    static PairInfoText fromReply(const QByteArray &utf8);
    // What a secret shows as in the log.
    static QString mask();
};
