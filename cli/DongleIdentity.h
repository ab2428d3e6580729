#pragma once

#include <QList>
#include <QString>

struct hid_device_info;

// One HID interface as the list command shows it.
struct DongleInterface
{
    QString path;
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    unsigned short usagePage = 0;
    unsigned short usage = 0;
    int interfaceNumber = -1;
    QString serialNumber;
    QString manufacturer;
    QString product;
    int identity = 0; // 1..5: the first dongle identity whose rule takes it; 0: none
    bool selected = false; // the interface the tool opens when it looks for the dongle
};

// The number (1..5) of the first dongle identity, in the order the link tries
// them, that takes an interface with these ids and usage; 0 when none does.
int dongleIdentityOf(unsigned short vendorId, unsigned short productId, unsigned short usagePage, unsigned short usage);

// The rule the link uses for an identity ("openExact" or "hid_open_v2").
QString dongleIdentityRule(int identity);

// The interfaces of an enumeration that some identity takes, in enumeration
// order, with the one the link would open marked.
QList<DongleInterface> dongleInterfaces(const hid_device_info *enumeration);
