#pragma once

#include "../HttpTransport.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace pelmora
{

/** libcurl's easy API, one handle per request on the calling thread. Only
    http and https, also for redirects (at most 5); TLS verification stays on;
    the body is capped at kMaxBodyBytes.

    libcurl is opened with dlopen on the first request, not linked: it brings
    some thirty libraries, which every host that scans the plug-in would load
    otherwise. Where it cannot be opened, each request fails with status 0 and
    an error text. */
class CurlHttpTransport final : public HttpTransport
{
public:
    static constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;
    static constexpr long kMaxRedirects = 5;
    static constexpr const char* kLibraryName = "libcurl.so.4";

    explicit CurlHttpTransport(std::string libraryName = kLibraryName);
    ~CurlHttpTransport() override;

    HttpResponse perform(const HttpRequest& request) override;
    void cancelAll() override;

    struct Library;

private:
    const Library* library();

    const std::string libraryName;
    std::once_flag loadOnce;
    std::unique_ptr<Library> loaded; // null until the first request, and where libcurl is missing
    std::string loadError;
    std::atomic<bool> cancelled { false };
};

} // namespace pelmora
