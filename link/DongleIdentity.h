#pragma once

#include <QList>
#include <QString>

struct hid_device_info;

// The USB HID identities of the dongle, in the order the link tries them.
// The exact rules (openExact) demand usage 0x0001 and one product id; the
// range rules (hid_open_v2) take any usage of the vendor page. Identities 1
// and 2 lie inside the ranges of 4 and 3: order decides.
struct DongleIdentity
{
    bool exactUsage;
    unsigned short vendorId;
    unsigned short productLow;
    unsigned short productHigh;
};

constexpr unsigned short VendorUsagePage = 0xFF00;
constexpr unsigned short ExactUsage = 0x0001;

constexpr DongleIdentity DongleIdentities[] = {
    { true, 0x04A5, 0xA800, 0xA800 },
    { true, 0x2207, 0xE706, 0xE706 },
    { false, 0x2207, 0xE606, 0xE7FF },
    { false, 0x04A5, 0xA800, 0xA804 },
    { false, 0x04E1, 0x0007, 0x0008 },
};
constexpr int DongleIdentityCount = int(sizeof(DongleIdentities) / sizeof(DongleIdentities[0]));

// Whether the identity takes an interface with these ids and usage.
bool identityTakes(const DongleIdentity &identity, unsigned short vendorId, unsigned short productId,
    unsigned short usagePage, unsigned short usage);
// The number (1..DongleIdentityCount) of the first identity that takes the
// interface; 0 when none does.
int identityOf(unsigned short vendorId, unsigned short productId, unsigned short usagePage, unsigned short usage);
// The rule name of an identity number ("openExact" or "hid_open_v2"); empty
// for 0.
QString identityRule(int identity);

// A USB id or HID usage as the recordings write it: "0x" and four lower-case
// hexadecimal digits ("0x2207", "0xe706").
QString usbIdText(unsigned short value);

// One enumerated HID interface that an identity takes.
struct DongleInterface
{
    QString path;
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    unsigned short usagePage = 0;
    unsigned short usage = 0;
    unsigned short releaseNumber = 0;
    int interfaceNumber = -1;
    QString serialNumber; // the USB serial string
    QString manufacturer;
    QString product;
    int identity = 0;
};

// The fields of one enumeration entry, identity left 0.
DongleInterface interfaceOf(const hid_device_info &entry);

// The interfaces of an enumeration that some identity takes, in enumeration
// order.
QList<DongleInterface> dongleInterfaces(const hid_device_info *enumeration);
// One enumeration of every HID interface, filtered as above. The link sets
// the HID library up first (HidDevice.cpp, beside the one handle).
QList<DongleInterface> enumerateDongleInterfaces();
// The index of the interface the link opens when any may be taken: the first
// interface, in enumeration order, of the first identity that takes one; -1
// when there is none.
int preferredInterface(const QList<DongleInterface> &interfaces);
// The distinct device paths among the interfaces, in enumeration order: one
// per dongle (several collections of one device share its node).
QStringList donglePaths(const QList<DongleInterface> &interfaces);
