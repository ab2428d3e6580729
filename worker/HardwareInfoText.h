#pragma once

#include <QString>

// The text of a REPLY_HARDWARE_INFO payload: lines separated by CR LF, the
// MAC address first and the firmware version second; further lines ignored.
// Trims white space at both ends, then splits. True when there were at least
// two parts; mac is then upper-cased and version as received. On false the
// outputs are untouched.
bool parseHardwareInfo(const QString &text, QString *mac, QString *version);
