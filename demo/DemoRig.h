#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace sim {
class Dongle;
struct Interface;
}

// Everything the demo puts in place of the real world: a private work folder
// (data folder, working directory, the fake adb's "dongle root"), one
// simulated dongle on the simulated USB bus, and the factory reset pointed at
// the fake adb program.
class DemoRig
{
public:
    // The dongle's texts before and after the upgrade, as the window shows them.
    static constexpr const char *oldVersion = "V1.0.0";
    static constexpr const char *newVersion = "V1.1.0";
    static constexpr const char *pairingNetwork = "FluxCast-Demo";

    explicit DemoRig(bool keepFolder);

    bool isValid() const { return folder.isValid(); }
    QString path() const { return folder.path(); }

    // Sets XDG_DATA_HOME and the fake adb's root; call before the application
    // object exists, so every standard path and child process sees them.
    void prepareEnvironment();
    // How the set-up went: an enum and one sentence.
    struct SetUp
    {
        enum Problem { Ready, DongleRootUnwritable, NoWorkFolder, PackageNotCopied, SettingsUnwritable };
        Problem problem = Ready;
        QString message;
        bool ok() const { return problem == Ready; }
    };
    // Makes the dongle root, changes into the work folder, copies the sample
    // package there, makes the dongle and points the reset at the fake adb.
    [[nodiscard]] SetUp setUp(const QString &packageSource);
    // Plugs the dongle into the simulated bus; the worker finds it on its next pass.
    void plugDongle();
    // Pulls the dongle out when it is plugged, else plugs it back; true when
    // it is plugged afterwards.
    bool togglePlug();

    QString packagePath() const { return package; }
    QString dongleRoot() const { return folder.filePath(QStringLiteral("dongle-root")); }
    QByteArray dongleLog() const { return log; }
    std::shared_ptr<sim::Dongle> dongle() const { return simulated; }

private:
    sim::Interface demoInterface() const;

    QTemporaryDir folder;
    QString package;
    QByteArray log;
    std::shared_ptr<sim::Dongle> simulated;
};

// The demo's own key: F8, in any of its windows (the main window, a tip or
// the update card, modal or not), pulls the simulated dongle out or puts it
// back, so that every screen of the window can be seen without hardware.
class PlugKey : public QObject
{
public:
    static constexpr int key = Qt::Key_F8;

    // Watches every key press of the application while it lives.
    explicit PlugKey(DemoRig &rig);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    DemoRig &rig;
};
