// list: the HID interfaces that a dongle identity takes.

#include "CliCommands.h"
#include "CliOutput.h"
#include "DongleIdentity.h"
#include "HidDevice.h"

#include <hidapi.h>

namespace {

class ListCommand : public CliCommand
{
public:
    using CliCommand::CliCommand;
    void start() override;
};

QString hex4(unsigned short value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

void ListCommand::start()
{
    HidDevice::instance(); // initialises the HID library once, as the link does
    const QList<DongleInterface> found = enumerateDongleInterfaces();
    hid_exit();
    const int selected = preferredInterface(found);

    QJsonArray array;
    if (found.isEmpty())
        output->line(QStringLiteral("No dongle interface found."));
    for (int i = 0; i < found.size(); ++i) {
        const DongleInterface &item = found.at(i);
        output->line(
            QStringLiteral("%1  %2:%3  usage %4:%5  interface %6  identity %7 (%8)%9")
                .arg(item.path, hex4(item.vendorId), hex4(item.productId), hex4(item.usagePage), hex4(item.usage))
                .arg(item.interfaceNumber)
                .arg(item.identity)
                .arg(identityRule(item.identity), i == selected ? QStringLiteral("  <- opened") : QString()));
        QJsonObject entry;
        entry.insert(QStringLiteral("path"), item.path);
        entry.insert(QStringLiteral("vendorId"), int(item.vendorId));
        entry.insert(QStringLiteral("productId"), int(item.productId));
        entry.insert(QStringLiteral("usagePage"), int(item.usagePage));
        entry.insert(QStringLiteral("usage"), int(item.usage));
        entry.insert(QStringLiteral("interfaceNumber"), item.interfaceNumber);
        entry.insert(QStringLiteral("serialNumber"), item.serialNumber);
        entry.insert(QStringLiteral("manufacturer"), item.manufacturer);
        entry.insert(QStringLiteral("product"), item.product);
        entry.insert(QStringLiteral("identity"), item.identity);
        entry.insert(QStringLiteral("rule"), identityRule(item.identity));
        entry.insert(QStringLiteral("selected"), i == selected);
        array.append(entry);
    }
    QJsonObject result;
    result.insert(QStringLiteral("interfaces"), array);
    succeed(result);
}

} // namespace

std::unique_ptr<CliCommand> makeListCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<ListCommand>(options, output);
}
