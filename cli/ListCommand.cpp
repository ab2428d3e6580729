// list: every attached dongle, opened and asked for its identity, or with
// the reason it cannot be: no permission on its node, or another process is
// talking to it.

#include "CliCommands.h"
#include "CliOutput.h"
#include "CliText.h"
#include "DongleIdentity.h"
#include "DongleProbe.h"
#include "OutsideText.h"

#include <QMap>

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
    const QList<DongleInterface> found = enumerateDongleInterfaces();
    // What the window would open when any may be taken; a command line with
    // several dongles opens none of them unless one is chosen.
    const int selected = preferredInterface(found);
    // One probe per device node: several collections of one node are one dongle.
    QMap<QString, DongleProbe> probes;
    for (const QString &path : donglePaths(found))
        probes.insert(path, probeDongle(path));

    QJsonArray array;
    // Dongles that stopped answering while they were asked: the listing fails.
    QStringList unanswered;
    if (found.isEmpty())
        output->line(cliText("No dongle interface found."));
    for (int i = 0; i < found.size(); ++i) {
        const DongleInterface &item = found.at(i);
        const DongleProbe &probe = probes[item.path];
        QString state;
        const bool answered = !probe.opened || probe.answers.all();
        if (probe.opened) {
            state = cliText("firmware %1  MCU %2  SN %3  MAC %4")
                        .arg(shownOrUnknown(probe.firmwareVersion), shownOrUnknown(probe.mcuVersion),
                            shownOrUnknown(probe.serialNumber), shownOrUnknown(probe.macAddress));
            if (!answered) {
                state += cliText("  (no answer for %1; it may have left)").arg(probe.answers.missing());
                if (!unanswered.contains(item.path))
                    unanswered << item.path;
            }
        } else if (!probe.holder.isEmpty()) {
            state = escapedLine(probe.reason());
        } else if (probe.failureSaysNoMore()) {
            state = cliText("cannot be opened: %1").arg(escapedLine(probe.reason()));
        } else {
            state = cliText("cannot be opened: %1 (%2)")
                        .arg(escapedLine(probe.reason()), escapedLine(probe.failure.message));
        }
        output->line(QStringLiteral("%1  %2:%3  usage %4:%5  interface %6  %7")
                         .arg(escapedLine(item.path), hex4(item.vendorId), hex4(item.productId), hex4(item.usagePage),
                             hex4(item.usage))
                         .arg(item.interfaceNumber)
                         .arg(state));
        QJsonObject entry;
        entry.insert(QStringLiteral("path"), item.path);
        entry.insert(QStringLiteral("vendorId"), int(item.vendorId));
        entry.insert(QStringLiteral("productId"), int(item.productId));
        entry.insert(QStringLiteral("usagePage"), int(item.usagePage));
        entry.insert(QStringLiteral("usage"), int(item.usage));
        // The same numbers as the recordings write them, for a script that
        // compares the two.
        entry.insert(QStringLiteral("vendorIdHex"), usbIdText(item.vendorId));
        entry.insert(QStringLiteral("productIdHex"), usbIdText(item.productId));
        entry.insert(QStringLiteral("usagePageHex"), usbIdText(item.usagePage));
        entry.insert(QStringLiteral("usageHex"), usbIdText(item.usage));
        entry.insert(QStringLiteral("interfaceNumber"), item.interfaceNumber);
        // The USB serial of the interface; the dongle's own serial number is
        // dongle.serialNumber, from its answer. The interface's serialNumber
        // is the older name of usbSerial, kept for the scripts that read it.
        entry.insert(QStringLiteral("usbSerial"), item.serialNumber);
        entry.insert(QStringLiteral("serialNumber"), item.serialNumber);
        entry.insert(QStringLiteral("manufacturer"), item.manufacturer);
        entry.insert(QStringLiteral("product"), item.product);
        entry.insert(QStringLiteral("identity"), item.identity);
        entry.insert(QStringLiteral("rule"), identityRule(item.identity));
        entry.insert(QStringLiteral("selected"), i == selected);
        entry.insert(QStringLiteral("opened"), probe.opened);
        if (probe.opened) {
            QJsonObject dongle;
            dongle.insert(QStringLiteral("firmwareVersion"), probe.firmwareVersion);
            dongle.insert(QStringLiteral("mcuVersion"), probe.mcuVersion);
            dongle.insert(QStringLiteral("serialNumber"), probe.serialNumber);
            dongle.insert(QStringLiteral("macAddress"), probe.macAddress);
            entry.insert(QStringLiteral("dongle"), dongle);
            entry.insert(QStringLiteral("answered"), answered);
            if (!answered)
                entry.insert(QStringLiteral("reason"),
                    QStringLiteral("no answer for %1; it may have left").arg(probe.answers.missing()));
        } else {
            entry.insert(QStringLiteral("reason"), probe.reason());
            entry.insert(QStringLiteral("detail"), probe.failure.message);
            entry.insert(QStringLiteral("errno"), probe.failure.error);
            if (!probe.holder.isEmpty())
                entry.insert(QStringLiteral("holder"), probe.holder);
        }
        array.append(entry);
    }
    QJsonObject result;
    result.insert(QStringLiteral("interfaces"), array);
    if (!unanswered.isEmpty()) {
        fail(EXIT_FAILED,
            QStringLiteral("The dongle at %1 stopped answering during its identity query.")
                .arg(unanswered.join(QStringLiteral(", "))),
            result);
        return;
    }
    succeed(result);
}

} // namespace

std::unique_ptr<CliCommand> makeListCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<ListCommand>(options, output);
}
