#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelmora::test
{

/** An HTTP server on 127.0.0.1 with a port the system picks. It answers
    connections one at a time with scripted raw replies (the last one repeats)
    and records each request as received. A silent reply keeps the connection
    open without answering. */
class LoopbackHttpServer
{
public:
    struct Reply
    {
        std::string raw;
        bool silent = false;
    };

    explicit LoopbackHttpServer(std::vector<Reply> replies);
    ~LoopbackHttpServer();

    int port() const { return boundPort; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(boundPort); }

    std::vector<std::string> requests() const;
    bool waitForRequests(std::size_t n, int timeoutMs = 10000) const;

    /** A complete reply with Content-Length and Connection: close. */
    static Reply reply(int status, const std::string& reason, const std::string& body,
                       const std::string& extraHeaders = {});

private:
    void serve();
    void handle(int client, const Reply& reply);

    std::vector<Reply> replies;
    int listenFd = -1;
    int boundPort = 0;
    std::atomic<bool> stopping { false };
    mutable std::mutex lock;
    std::vector<std::string> received;
    std::thread worker;
};

/** A loopback port that is bound but never listens, so connections to it are
    refused and nobody else can take it while the test runs. */
class RefusedLoopbackPort
{
public:
    RefusedLoopbackPort();
    ~RefusedLoopbackPort();
    int port() const { return number; }

private:
    int fd = -1;
    int number = 0;
};

} // namespace pelmora::test
