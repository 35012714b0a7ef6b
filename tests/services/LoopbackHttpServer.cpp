/*
 * Runs a small HTTP server on the loopback interface for tests. The constructor binds a port the
 * system picks, starts listening and launches a worker thread that accepts one connection at a
 * time. For each connection, handle reads until the head and any Content-Length body have arrived
 * and records the raw request under the mutex. It then sends the scripted reply or, for a silent
 * one, holds the connection open. The atomic stopping flag is rechecked between 20 ms polls, which
 * lets the destructor end the worker and join it. RefusedLoopbackPort reuses the same binding
 * without listening.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmora::test
{

namespace
{
int bindLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return -1;
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Matches only these two spellings, and only after a line break, so the request line can never
// match. std::stoul skips the space after the colon and stops at the CR. Returns 0 when neither
// spelling is present.
std::size_t contentLength(const std::string& head)
{
    for (const char* name : { "\r\nContent-Length:", "\r\ncontent-length:" })
    {
        const auto at = head.find(name);
        if (at != std::string::npos)
            return static_cast<std::size_t>(std::stoul(head.substr(at + std::string(name).size())));
    }
    return 0;
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer(std::vector<Reply> scripted) : replies(std::move(scripted))
{
    listenFd = bindLoopback(boundPort);
    if (listenFd >= 0)
        ::listen(listenFd, 16);
    // Started last, so serve sees listenFd and replies already set; if binding failed, serve exits
    // at once.
    worker = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stopping.store(true);
    // serve and handle poll with 20 ms timeouts and recheck stopping, so the join finishes shortly
    // after the flag is set.
    worker.join();
    if (listenFd >= 0)
        ::close(listenFd);
}

// Example: reply(200, "OK", "hi") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection:
// close\r\n\r\nhi". extraHeaders must end each of its headers with \r\n itself.
LoopbackHttpServer::Reply LoopbackHttpServer::reply(int status, const std::string& reason, const std::string& body,
                                                    const std::string& extraHeaders)
{
    return { "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size())
                 + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body,
             false };
}

std::vector<std::string> LoopbackHttpServer::requests() const
{
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

// Polls the recorded count every 5 ms; true as soon as at least n requests are recorded, false
// once timeoutMs has passed.
bool LoopbackHttpServer::waitForRequests(std::size_t n, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (requests().size() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void LoopbackHttpServer::serve()
{
    std::size_t served = 0;
    while (! stopping.load() && listenFd >= 0)
    {
        pollfd pfd { listenFd, POLLIN, 0 };
        if (::poll(&pfd, 1, 20) <= 0)
            continue;
        const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Connection k gets reply k, and every later connection repeats the last one: with two
        // replies, the third connection gets the second. With none, an empty non-silent reply
        // sends nothing before the close.
        const auto& next = replies.empty() ? Reply {} : replies[std::min(served, replies.size() - 1)];
        ++served;
        handle(client, next);
        ::close(client);
    }
}

void LoopbackHttpServer::handle(int client, const Reply& reply)
{
    std::string request;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (! stopping.load())
    {
        const auto headEnd = request.find("\r\n\r\n");
        // Computed once, when the blank line first appears, as head length plus body length.
        // Example: a blank line at 100 with Content-Length 5 gives 100 + 4 + 5 = 109 bytes.
        if (headEnd != std::string::npos && wanted == std::string::npos)
            wanted = headEnd + 4 + contentLength(request.substr(0, headEnd + 2));
        if (wanted != std::string::npos && request.size() >= wanted)
            break;

        pollfd pfd { client, POLLIN, 0 };
        if (::poll(&pfd, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
        // A closed or failed connection ends the exchange without recording the request.
        if (n <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        received.push_back(request);
    }

    // Waits until the client closes or the server stops, so clients can exercise their own
    // timeouts.
    if (reply.silent)
    {
        while (! stopping.load())
        {
            pollfd pfd { client, POLLIN, 0 };
            if (::poll(&pfd, 1, 20) > 0 && ::recv(client, buffer, sizeof(buffer), 0) <= 0)
                return; // the client gave up
        }
        return;
    }

    std::size_t sent = 0;
    while (sent < reply.raw.size() && ! stopping.load())
    {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE;
        // partial sends loop until every byte is out.
        const ssize_t n = ::send(client, reply.raw.data() + sent, reply.raw.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

// Bound but never listening, so the port stays reserved while connections to it are refused.
RefusedLoopbackPort::RefusedLoopbackPort() { fd = bindLoopback(number); }

RefusedLoopbackPort::~RefusedLoopbackPort()
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace pelmora::test
