/*
 * Uses a self-pipe. The signal handler writes each signal's number as one byte to a non-blocking
 * pipe. The Linux event loop then calls readSignals on the message thread whenever the read end
 * has data. The write end lives in a file-scope variable because a handler can reach no object.
 */
#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int watchedSignals[] = { SIGTERM, SIGHUP, SIGINT };
volatile std::sig_atomic_t writeEnd = -1;

void onSignal (int signalNumber)
{
    // write may change errno; the interrupted code gets its own value back.
    const int savedErrno = errno;
    const auto byte = (unsigned char) signalNumber;
    if (writeEnd >= 0)
    {
        const auto written = ::write (writeEnd, &byte, 1); // a full pipe already holds a wake-up
        (void) written;
    }
    errno = savedErrno;
}
} // namespace

QuitSignals::QuitSignals (std::function<void (int)> onSignalReceived)
    : callback (std::move (onSignalReceived))
{
    int ends[2] = { -1, -1 };
    // Without a pipe no handler is installed, so the signals keep their default actions and
    // isWatching is false.
    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    readEnd = ends[0];
    writeEnd = ends[1];
    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int)
                                              { readSignals(); });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    // System calls interrupted by these signals resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : watchedSignals)
        sigaction (signalNumber, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (readEnd < 0)
        return;

    for (int signalNumber : watchedSignals)
        std::signal (signalNumber, SIG_DFL);

    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    ::close (writeEnd);
    writeEnd = -1;
    ::close (readEnd);
}

void QuitSignals::readSignals()
{
    unsigned char received[16];
    // Bytes beyond 16 stay in the pipe for a later read.
    const auto count = ::read (readEnd, received, sizeof (received));
    for (ssize_t i = 0; i < count; ++i)
        if (callback != nullptr)
            callback (received[i]);
}
