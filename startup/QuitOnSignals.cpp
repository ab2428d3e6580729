#include "QuitOnSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = { -1, -1 };

void onQuitSignal(int signal)
{
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

void callOnQuitSignals(QObject *context, std::function<void(int signal)> onSignal)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Close-on-exec: adb and other child programs need not hold the socket.
    // Non-blocking, so that the slot reads what is there and never waits,
    // and a flood of signals cannot block the handler.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)]() {
        // Drained here: a byte left unread would fire the notifier again on
        // every pass of the event loop.
        unsigned char bytes[16];
        const ssize_t n = ::read(signalPipe[0], bytes, sizeof bytes);
        for (ssize_t i = 0; i < n; ++i)
            onSignal(bytes[i]);
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}
