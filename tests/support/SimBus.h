#pragma once

// The shared simulated bus: one process owns the simulated dongles (their
// scenario, state, frame records and received packages) and serves them over
// a local socket; other processes reach them through the same hidapi seam.
//
// Owner: a test (or tools such as fluxmender-simbus) plugs dongles with
// sim::Bus as usual and starts a BusServer. The server listens on a
// SOCK_SEQPACKET unix socket in a private (0700) folder of its own and only
// accepts connections of the same user.
//
// Clients: any process linked with the simdongle library whose environment
// has FLUX_SIM_BUS=<socket path> forwards hid_enumerate, hid_open,
// hid_open_path, hid_write, hid_read(_timeout) and hid_close to the owner
// (its own FLUX_SIM_SCENARIO is then ignored). Without the variable nothing
// changes: the process has its own in-process bus.
//
// Each handle uses two connections (one for writes, one for reads), served by
// a thread each, so a read waiting for an answer never holds up a write, just
// as on a hidraw node. The owner records every write with the writing client's
// process id (taken from the socket's peer credentials), so a test can check in
// Dongle::frames() / writerRuns() that two processes' exchanges never
// interleave. A client that dies closes its handles on the owner's side.

#include "SimDongle.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>

namespace sim {

// The environment variable that makes a process a client of a shared bus.
constexpr char BusVariable[] = "FLUX_SIM_BUS";

class BusServer
{
public:
    BusServer();
    ~BusServer(); // stops
    BusServer(const BusServer &) = delete;
    BusServer &operator=(const BusServer &) = delete;

    // Serves the process's sim::Bus on a socket in a new private folder under
    // the temporary folder. False (and why) when this process is a client of
    // a shared bus itself or the socket cannot be made.
    bool start(QString *error = nullptr);
    // Same on the given socket path; its folder must be a real directory of
    // this user that nobody else can enter (mode 0700).
    bool start(const QString &socketPath, QString *error = nullptr);
    // Closes every client handle, ends the serving threads, removes the socket
    // (and the folder start() made).
    void stop();

    bool isRunning() const;
    QString socketPath() const;
    // `base` with FLUX_SIM_BUS set to this server's socket.
    QProcessEnvironment clientEnvironment(
        const QProcessEnvironment &base = QProcessEnvironment::systemEnvironment()) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The interface plugged at `path`, with where it sits on USB: asked of the
// shared bus when this process is its client, else of its own bus. None when
// nothing is plugged there (or the shared bus cannot be reached).
std::optional<Interface> pluggedInterface(const QString &path);

// Asks the process serving `socketPath` for its bus state (Bus::stateJson()).
// Empty, with the reason in `error`, when it cannot be reached.
QByteArray queryBusState(const QString &socketPath, QString *error = nullptr);

} // namespace sim
