#pragma once

#include <QString>

namespace FluxLog {

// What a secret value shows as in the log.
QString secretMask();

// Whether a JSON member of this name holds a secret: its name contains
// "pass", "psk", "secret" or "key", in any letter case.
bool isSecretKey(const QString &name);

// The text with the value of every secret JSON member replaced by the mask
// (as a JSON string), at any depth: inside objects and arrays, and inside JSON
// text carried in a string value. The text may be a JSON document or any text
// with JSON in it (adb's output); everything else is left as it stands. Every
// log line that carries a dongle's or adb's JSON passes through this.
QString maskSecrets(const QString &text);

} // namespace FluxLog
