#pragma once

#include "../HttpTransport.h"

#include <atomic>
#include <cstddef>

namespace pelmora
{

/** libcurl's easy API, one handle per request on the calling thread. Only
    http and https, also for redirects (at most 5); TLS verification stays on;
    the body is capped at kMaxBodyBytes. */
class CurlHttpTransport final : public HttpTransport
{
public:
    static constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;
    static constexpr long kMaxRedirects = 5;

    CurlHttpTransport();
    ~CurlHttpTransport() override;

    HttpResponse perform(const HttpRequest& request) override;
    void cancelAll() override;

private:
    std::atomic<bool> cancelled { false };
};

} // namespace pelmora
