#pragma once

#include <string>

namespace pelmora
{

/** The result of an asynchronous HTTP request. */
struct HttpResponse
{
    int statusCode = 0; // 0 when no HTTP response arrived
    std::string body;   // raw bytes as received
    std::string error;  // transport error text, empty on success
};

} // namespace pelmora
