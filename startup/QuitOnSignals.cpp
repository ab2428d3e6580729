#include "QuitOnSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = { -1, -1 };
pid_t handlingProcess = 0; // the process that made the socket

void onQuitSignal(int signal)
{
    // A copy of this process made by fork() keeps this handler and the
    // socket until it execs: a signal that copy gets (a child ended while
    // starting, or one whose parent died) is its own, not this process's.
    // It ends as that signal asks instead.
    if (::getpid() != handlingProcess) {
        std::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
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
    handlingProcess = ::getpid();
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
