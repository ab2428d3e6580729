#pragma once

#include "MainWindow.h"
#include "SimDongle.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

// What the window tests do to the window as a user would see it: its labels
// and buttons by object name, a dongle plugged in and shown as connected.
namespace windowdriver {

inline QLabel *label(const MainWindow &window, const char *name)
{
    return window.findChild<QLabel *>(QLatin1String(name));
}

inline QPushButton *button(const MainWindow &window, const char *name)
{
    return window.findChild<QPushButton *>(QLatin1String(name));
}

// A dongle with the given texts on the simulated bus.
inline std::shared_ptr<sim::Dongle> plugDongle(
    const QByteArray &version = "V1.0.0", const QByteArray &mcu = "mcu-1", const QByteArray &serial = "sn0001")
{
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setHardwareInfo("aa:bb:cc:dd:ee:ff", version);
    dongle->setSerialNumber(serial);
    dongle->setMcuVersion(mcu);
    return sim::Bus::instance().plug(sim::Interface(), dongle);
}

// True once the window shows a connected dongle (in either language: the
// hardware line fills only then).
inline bool waitConnected(const MainWindow &window, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&window] { return !label(window, "label_hard_info")->text().isEmpty(); }, timeoutMs);
}

} // namespace windowdriver
