/*
 * Matches HID interfaces against a fixed, ordered table of vendor, product and usage rules and
 * marks the one the link would open. dongleInterfaces() walks the hidapi list, numbers each entry
 * through dongleIdentityOf(), copies the matches and then picks the lowest number. The table's
 * order is the contract: the numbers are positions in it, and dongleIdentityRule() maps those same
 * numbers to rule names, so the two have to change together.
 */
#include "DongleIdentity.h"

#include <hidapi.h>

namespace {

struct Identity
{
    unsigned short vendorId;
    // Both product bounds are inclusive, so a single id is written as both.
    unsigned short productLow;
    unsigned short productHigh;
    bool exactUsage; // openExact demands usage 0x0001; the range rules take any usage
};

// The link's identities, in the order openDevice tries them.
constexpr Identity identities[] = {
    { 0x04A5, 0xA800, 0xA800, true },
    { 0x2207, 0xE706, 0xE706, true },
    { 0x2207, 0xE606, 0xE7FF, false },
    { 0x04A5, 0xA800, 0xA804, false },
    { 0x04E1, 0x0007, 0x0008, false },
};
constexpr unsigned short VENDOR_USAGE_PAGE = 0xFF00;

QString fromWide(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

} // namespace

int dongleIdentityOf(unsigned short vendorId, unsigned short productId, unsigned short usagePage, unsigned short usage)
{
    if (usagePage != VENDOR_USAGE_PAGE)
        return 0;
    int number = 1;
    for (const Identity &identity : identities) {
        // The rules overlap and the first match wins: 0x2207/0xE706 with usage 0x0001 is 2, but
        // with usage 0x0002 it fails the exact rule and falls through to the range, giving 3.
        if (vendorId == identity.vendorId && productId >= identity.productLow && productId <= identity.productHigh
            && (!identity.exactUsage || usage == 0x0001))
            return number;
        ++number;
    }
    return 0;
}

QString dongleIdentityRule(int identity)
{
    if (identity == 1 || identity == 2)
        return QStringLiteral("openExact");
    if (identity >= 3 && identity <= 5)
        return QStringLiteral("hid_open_v2");
    return {};
}

QList<DongleInterface> dongleInterfaces(const hid_device_info *enumeration)
{
    QList<DongleInterface> found;
    for (const hid_device_info *entry = enumeration; entry; entry = entry->next) {
        const int identity = dongleIdentityOf(entry->vendor_id, entry->product_id, entry->usage_page, entry->usage);
        if (identity == 0)
            continue;
        DongleInterface item;
        item.path = QString::fromLocal8Bit(entry->path ? entry->path : "");
        item.vendorId = entry->vendor_id;
        item.productId = entry->product_id;
        item.usagePage = entry->usage_page;
        item.usage = entry->usage;
        item.interfaceNumber = entry->interface_number;
        item.serialNumber = fromWide(entry->serial_number);
        item.manufacturer = fromWide(entry->manufacturer_string);
        item.product = fromWide(entry->product_string);
        item.identity = identity;
        found << item;
    }
    // The link tries the identities in order and opens the first interface, in
    // enumeration order, of the first identity that has one.
    int best = -1;
    for (int i = 0; i < found.size(); ++i) {
        // Strictly less keeps the earlier entry on a tie: identities 3, 2, 2 in enumeration order
        // select index 1.
        if (best < 0 || found.at(i).identity < found.at(best).identity)
            best = i;
    }
    if (best >= 0)
        found[best].selected = true;
    return found;
}
