#pragma once

#include "HttpResponse.h"

#include <string>
#include <vector>

namespace pelmora
{

/** A request already checked and put in wire order. Header lines are
    "Key: value", or "Key:" to remove a field the transport would add itself. */
struct HttpRequest
{
    std::string method;
    std::string url;
    std::vector<std::string> headerLines;
    std::string body;
    int timeoutMs = 12000;
};

/** Performs one request to its end on the calling (background) thread. */
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;

    virtual HttpResponse perform(const HttpRequest& request) = 0;

    /** Aborts requests in flight and makes every later one fail at once. */
    virtual void cancelAll() = 0;
};

} // namespace pelmora
