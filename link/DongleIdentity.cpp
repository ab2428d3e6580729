#include "DongleIdentity.h"

#include <hidapi.h>

namespace {

// A USB descriptor's text as hidapi gives it. A broken or hostile descriptor
// may hold values that are no characters (surrogates, values past U+10FFFF):
// each becomes U+FFFD, so that no lone surrogate (or a character it never
// named, as 0x110000 read as U+10000) reaches a listing or a JSON object.
QString fromWide(const wchar_t *text)
{
    if (!text)
        return QString();
    QString result;
    if (sizeof(wchar_t) == 4) {
        for (const wchar_t *p = text; *p; ++p) {
            const auto code = static_cast<char32_t>(*p);
            if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                result += QChar(QChar::ReplacementCharacter);
            } else if (code >= 0x10000) {
                result += QChar(QChar::highSurrogate(code));
                result += QChar(QChar::lowSurrogate(code));
            } else {
                result += QChar(static_cast<ushort>(code));
            }
        }
        return result;
    }
    // UTF-16 (Windows): pairs kept, lone halves replaced.
    const QString utf16 = QString::fromWCharArray(text);
    for (int i = 0; i < utf16.size(); ++i) {
        const QChar c = utf16.at(i);
        if (c.isHighSurrogate() && i + 1 < utf16.size() && utf16.at(i + 1).isLowSurrogate()) {
            result += c;
            result += utf16.at(++i);
        } else {
            result += c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : c;
        }
    }
    return result;
}

} // namespace

bool identityTakes(const DongleIdentity &identity, unsigned short vendorId, unsigned short productId,
    unsigned short usagePage, unsigned short usage)
{
    return usagePage == VendorUsagePage && vendorId == identity.vendorId && productId >= identity.productLow
        && productId <= identity.productHigh && (!identity.exactUsage || usage == ExactUsage);
}

int identityOf(unsigned short vendorId, unsigned short productId, unsigned short usagePage, unsigned short usage)
{
    for (int i = 0; i < DongleIdentityCount; ++i) {
        if (identityTakes(DongleIdentities[i], vendorId, productId, usagePage, usage))
            return i + 1;
    }
    return 0;
}

QString identityRule(int identity)
{
    if (identity < 1 || identity > DongleIdentityCount)
        return {};
    return DongleIdentities[identity - 1].exactUsage ? QStringLiteral("openExact") : QStringLiteral("hid_open_v2");
}

QString usbIdText(unsigned short value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

DongleInterface interfaceOf(const hid_device_info &entry)
{
    DongleInterface item;
    item.path = QString::fromLocal8Bit(entry.path ? entry.path : "");
    item.vendorId = entry.vendor_id;
    item.productId = entry.product_id;
    item.usagePage = entry.usage_page;
    item.usage = entry.usage;
    item.releaseNumber = entry.release_number;
    item.interfaceNumber = entry.interface_number;
    item.serialNumber = fromWide(entry.serial_number);
    item.manufacturer = fromWide(entry.manufacturer_string);
    item.product = fromWide(entry.product_string);
    return item;
}

QList<DongleInterface> dongleInterfaces(const hid_device_info *enumeration)
{
    QList<DongleInterface> found;
    for (const hid_device_info *entry = enumeration; entry; entry = entry->next) {
        const int identity = identityOf(entry->vendor_id, entry->product_id, entry->usage_page, entry->usage);
        if (identity == 0)
            continue;
        DongleInterface item = interfaceOf(*entry);
        item.identity = identity;
        found << item;
    }
    return found;
}

int preferredInterface(const QList<DongleInterface> &interfaces)
{
    int best = -1;
    for (int i = 0; i < interfaces.size(); ++i) {
        if (best < 0 || interfaces.at(i).identity < interfaces.at(best).identity)
            best = i;
    }
    return best;
}

QStringList donglePaths(const QList<DongleInterface> &interfaces)
{
    QStringList paths;
    for (const DongleInterface &item : interfaces) {
        if (!paths.contains(item.path))
            paths << item.path;
    }
    return paths;
}
