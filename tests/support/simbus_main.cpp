// fluxmender-simbus: serves simulated dongles to other processes.
//
//   fluxmender-simbus [--scenario FILE] [--socket PATH] [--state-at-exit FILE]
//       Loads the scenario (format in SimDongle.h; also FLUX_SIM_SCENARIO),
//       serves it, prints "FLUX_SIM_BUS=<socket>" on a line of its own once
//       clients may connect, and runs until SIGTERM, SIGINT or the end of its
//       parent. At exit the bus state (JSON) goes to the given file.
//   fluxmender-simbus --query SOCKET
//       Prints the state of the bus served on SOCKET (JSON) and exits.
#include "SimBus.h"
#include "SimDongle.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>

namespace {

int usage()
{
    std::fprintf(stderr,
        "usage: fluxmender-simbus [--scenario FILE] [--socket PATH] [--state-at-exit FILE]\n"
        "       fluxmender-simbus --query SOCKET\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString scenario = qEnvironmentVariable("FLUX_SIM_SCENARIO");
    QString socket;
    QString stateFile;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (i + 1 >= args.size())
            return usage();
        const QString value = args[++i];
        if (a == QLatin1String("--query")) {
            QString error;
            const QByteArray state = sim::queryBusState(value, &error);
            if (state.isEmpty()) {
                std::fprintf(stderr, "fluxmender-simbus: %s: %s\n", qPrintable(value), qPrintable(error));
                return 1;
            }
            std::fwrite(state.constData(), 1, static_cast<size_t>(state.size()), stdout);
            std::fputc('\n', stdout);
            return 0;
        }
        if (a == QLatin1String("--scenario"))
            scenario = value;
        else if (a == QLatin1String("--socket"))
            socket = value;
        else if (a == QLatin1String("--state-at-exit"))
            stateFile = value;
        else
            return usage();
    }

    // Signals are taken by sigwait below, never by a handler in a serving thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    if (!scenario.isEmpty()) {
        QString error;
        if (!sim::Bus::instance().loadScenario(scenario, &error)) {
            std::fprintf(stderr, "fluxmender-simbus: scenario %s: %s\n", qPrintable(scenario), qPrintable(error));
            return 1;
        }
    }
    sim::BusServer server;
    QString error;
    if (!(socket.isEmpty() ? server.start(&error) : server.start(socket, &error))) {
        std::fprintf(stderr, "fluxmender-simbus: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s=%s\n", sim::BusVariable, qPrintable(server.socketPath()));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    if (!stateFile.isEmpty()) {
        QSaveFile out(stateFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(sim::Bus::instance().stateJson()) < 0 || !out.commit()) {
            std::fprintf(stderr, "fluxmender-simbus: cannot write %s\n", qPrintable(stateFile));
            return 1;
        }
    }
    return 0;
}
