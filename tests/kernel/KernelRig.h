#pragma once

// What the tests inside the test machine (vm-run.sh) share: the kernel's USB
// gadget and HID modules, the simulated dongle served as a USB device by the
// gadget bridge, and runs of the real command line with a home of their own.

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace kernelrig {

// Whether this process runs inside the test machine (its second stage sets
// FLUX_IN_VM); a test outside it is skipped.
bool insideMachine();

// Loads the modules the tests use (two dummy_hcd controllers, so that two
// dongles can be served; f_hid, uhid, usbmon) and mounts configfs. Empty when
// ready, else what failed.
[[nodiscard]] QString prepareMachine();

// A scenario's dongle entry (tests/support/SimDongle.h) with the texts the
// tests check, plus `fields`.
QJsonObject dongle(const QVariantMap &fields = {});

// One simulated dongle served as a USB device by fluxmender-gadget-bridge.
class ServedDongle
{
public:
    ServedDongle();
    ~ServedDongle();
    ServedDongle(const ServedDongle &) = delete;
    ServedDongle &operator=(const ServedDongle &) = delete;

    // Starts the bridge on controller `controller` (0 or 1) with a scenario
    // holding `dongle`; true once the host sees it (its hidraw node).
    [[nodiscard]] bool start(const QJsonObject &dongle, const QStringList &bridgeArguments = {}, int controller = 0);
    // With the bridge's --ids-on-stdin: the gadget again with these ids;
    // true once the host sees it.
    [[nodiscard]] bool rebindWith(unsigned vendorId, unsigned productId);
    // The host's hidraw node of the last binding.
    QString node();
    // Waits until the bridge printed `count` lines starting with `prefix` in
    // all; false on time-out.
    [[nodiscard]] bool waitForLines(const QString &prefix, int count, int timeoutMs);
    int linesStartingWith(const QString &prefix);
    // With --occupy-freed-node: how often nothing could come back on `node`
    // while the dongle was away, another device having taken it ("occupied")
    // or a lock still holding it ("held").
    int timesNodeWasTaken(const QString &node);
    // Ends the bridge (its gadget is removed) and returns the first dongle's
    // state ({"path","plugged","upgradesAccepted","files":[{"target","md5",...}],...}).
    QJsonObject stop();
    // What the bridge printed so far.
    QString output();

private:
    void readOutput();

    std::unique_ptr<QTemporaryDir> dir;
    QProcess bridge;
    QByteArray printed;
    QString lastNode;
};

// The USB device number of the device a hidraw node belongs to; -1 if none.
int usbDeviceNumber(const QString &hidrawNode);

// A home of its own for runs of a tool: data, config and runtime folders.
class ToolHome
{
public:
    ToolHome();
    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QProcessEnvironment environment() const;
    // Gives the folder and everything in it to `uid`, for a run as that user.
    bool giveTo(uint uid) const;

private:
    QTemporaryDir dir;
};

struct ToolRun
{
    int exitCode = -1; // -2 when it crashed or did not end within the bound
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
};

// Runs `program` with `arguments` and `environment`, at most `timeoutMs`
// (then it is killed and exitCode is -2).
ToolRun runTool(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
    int timeoutMs = 60000);

} // namespace kernelrig
