#include "LoopbackHttpServer.h"

#include <csignal>

namespace
{
bool writeAll (juce::StreamingSocket& socket, const std::string& bytes)
{
    size_t done = 0;

    while (done < bytes.size())
    {
        const auto n = socket.write (bytes.data() + done, (int) std::min<size_t> (bytes.size() - done, 65536));
        if (n <= 0)
            return false;
        done += (size_t) n;
    }

    return true;
}

/** The request's path, from its first line; empty when no whole request head arrives. */
std::string readRequestPath (juce::StreamingSocket& socket)
{
    std::string head;
    char buffer[1024];

    while (head.find ("\r\n\r\n") == std::string::npos && head.size() < 65536)
    {
        if (socket.waitUntilReady (true, 2000) != 1)
            return {};
        const auto n = socket.read (buffer, (int) sizeof (buffer), false);
        if (n <= 0)
            return {};
        head.append (buffer, (size_t) n);
    }

    const auto firstSpace = head.find (' ');
    const auto secondSpace = head.find (' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos)
        return {};
    return head.substr (firstSpace + 1, secondSpace - firstSpace - 1);
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer()
    : juce::Thread ("Loopback HTTP server")
{
    // A client that stops reading (a body over its cap) must end a write, not the test program.
    std::signal (SIGPIPE, SIG_IGN);

    // Port 0: the system picks a free one, so parallel test runs never collide.
    if (listener.createListener (0, "127.0.0.1"))
        port = listener.getBoundPort();
    startThread();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    signalThreadShouldExit();
    stopThread (10000);
    listener.close();
}

juce::String LoopbackHttpServer::address (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + path;
}

void LoopbackHttpServer::serve (const std::string& path, const Reply& reply)
{
    const juce::ScopedLock sl (lock);
    replies[path] = reply;
}

std::vector<std::string> LoopbackHttpServer::getRequests() const
{
    const juce::ScopedLock sl (lock);
    return requests;
}

void LoopbackHttpServer::run()
{
    while (! threadShouldExit())
    {
        if (listener.waitUntilReady (true, 50) != 1)
            continue;

        if (std::unique_ptr<juce::StreamingSocket> client { listener.waitForNextConnection() })
            answer (std::move (client));
    }
}

void LoopbackHttpServer::answer (std::unique_ptr<juce::StreamingSocket> client)
{
    const auto path = readRequestPath (*client);

    Reply reply { "not here", 404 };
    {
        const juce::ScopedLock sl (lock);
        requests.push_back (path);
        if (const auto it = replies.find (path); it != replies.end())
            reply = it->second;
    }

    if (! reply.answers)
    {
        heldOpen.push_back (std::move (client));
        return;
    }

    std::string head = "HTTP/1.1 " + std::to_string (reply.status) + " Canned\r\nConnection: close\r\n";
    if (reply.sendsLength)
        head += "Content-Length: " + std::to_string ((long) reply.body.size() + reply.extraDeclaredBytes) + "\r\n";
    head += "\r\n";

    if (reply.bytesPerSecond <= 0)
    {
        writeAll (*client, head + reply.body);
        client->close();
        return;
    }

    const auto slice = (size_t) std::max (1, reply.bytesPerSecond / 10);
    bool written = writeAll (*client, head);
    for (size_t sent = 0; written && sent < reply.body.size() && ! threadShouldExit(); sent += slice)
    {
        written = writeAll (*client, reply.body.substr (sent, slice));
        wait (100);
    }
    client->close();
}
