#include "DongleIdentity.h"

#include <hidapi.h>

namespace {

QString fromWide(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text) : QString();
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
