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
    // The reply as received, compact, with the "password" value masked; a
    // placeholder when it is not a JSON object, since then the password
    // cannot be located to mask it.
    QString loggedReply;
    // The indented JSON text without "countryCode", "password" masked.
    QString loggedJson;
    bool isObject = false;

    static PairInfoText fromReply(const QByteArray &utf8);
    // What a password shows as in the log.
    static QString mask();
};
