#pragma once

#include <functional>

/** Turns SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, Ctrl+C) into a call on the
    message thread, so that they end the program the normal way: the set-up saved and the Ko40
    given back. The handler only writes to a pipe, which the message thread's event loop reads.
    One at a time; destroying it restores the default actions. */
class QuitSignals
{
public:
    explicit QuitSignals (std::function<void (int signalNumber)> onSignal);
    ~QuitSignals();

    bool isWatching() const { return readEnd >= 0; }

private:
    void readSignals();

    std::function<void (int)> callback;
    int readEnd = -1;

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;
};
