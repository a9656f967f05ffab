#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

/** A small HTTP/1.1 server on 127.0.0.1 and a free port, on its own thread: canned replies by
    request path, one request per connection. Enough to put the update check against a real
    socket, a real HTTP client and the failures of a real server. */
class LoopbackHttpServer : private juce::Thread
{
public:
    struct Reply
    {
        std::string body;
        int status = 200;
        bool answers = true; // false: the connection is held open and nothing is ever sent
        bool sendsLength = true; // false: the body ends when the connection closes
        long extraDeclaredBytes = 0; // Content-Length says this much more than is sent
        int bytesPerSecond = 0; // above 0: the body is trickled, a tenth of this every 100 ms
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    int getPort() const { return port; }

    /** http://127.0.0.1:PORT followed by the path. */
    juce::String address (const juce::String& path) const;

    /** Serves `reply` for requests of exactly this path (as sent: escaped, with its query). */
    void serve (const std::string& path, const Reply& reply);

    /** The paths requested so far, in order. */
    std::vector<std::string> getRequests() const;

private:
    void run() override;
    void answer (std::unique_ptr<juce::StreamingSocket> client);

    juce::StreamingSocket listener;
    int port = 0;
    juce::CriticalSection lock;
    std::map<std::string, Reply> replies;
    std::vector<std::string> requests;
    std::vector<std::unique_ptr<juce::StreamingSocket>> heldOpen;
};
