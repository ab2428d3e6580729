// info: the dongle's identity texts.

#include "CliCommands.h"
#include "CliOutput.h"
#include "CliText.h"
#include "UpdateThread.h"

namespace {

class InfoCommand : public CliCommand
{
public:
    using CliCommand::CliCommand;
    void start() override { waitForDongle(); }

protected:
    void dongleConnected() override;
};

void InfoCommand::dongleConnected()
{
    UpdateThread *dongle = worker();
    const QString firmware = dongle->getFirmwareVersion();
    const QString mcu = dongle->getMcuVersion();
    const QString serial = dongle->getSerialNumber();
    const QString mac = dongle->getMacAddress();
    if (firmware.isEmpty() && mcu.isEmpty() && serial.isEmpty() && mac.isEmpty()) {
        fail(EXIT_FAILED, cliText("The dongle was found but did not report its identity."));
        return;
    }
    QJsonObject result;
    result.insert(QStringLiteral("firmwareVersion"), firmware);
    result.insert(QStringLiteral("mcuVersion"), mcu);
    result.insert(QStringLiteral("serialNumber"), serial);
    result.insert(QStringLiteral("macAddress"), mac);
    // Fields left empty by a dongle that stopped answering are no identity.
    const IdentityAnswers answers = dongle->getIdentityAnswers();
    if (!answers.all()) {
        fail(EXIT_FAILED,
            cliText("The dongle stopped answering during its identity query: no answer for %1 (it may have "
                    "left).")
                .arg(answers.missing()),
            result);
        return;
    }
    output->line(cliText("Firmware version: %1").arg(shownOrUnknown(firmware)));
    output->line(cliText("MCU version:      %1").arg(shownOrUnknown(mcu)));
    output->line(cliText("Serial number:    %1").arg(shownOrUnknown(serial)));
    output->line(cliText("MAC address:      %1").arg(shownOrUnknown(mac)));
    succeed(result);
}

} // namespace

std::unique_ptr<CliCommand> makeInfoCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<InfoCommand>(options, output);
}
