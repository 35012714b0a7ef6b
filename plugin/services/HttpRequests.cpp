/*
 * Runs HTTP requests without blocking the caller. The request is checked and normalised on the
 * calling thread and performed by the backend's transport on a utility thread. Its response is
 * then handed back to the main thread through the same dispatch. The oEmbed title lookup is
 * layered on top of this path, and urlEncode is a separate helper for building addresses.
 */
#include "HttpRequests.h"

#include "OEmbed.h"
#include "ServiceBackend.h"
#include "TextChecks.h"

namespace pelmora
{

void httpRequestAsync(const std::string& method, const std::string& url, const HttpHeaders& headers,
                      const std::string& body, std::function<void(HttpResponse)> callback)
{
    auto backend = currentServiceBackend();
    // With no backend or dispatch, the call returns without ever running the callback.
    if (backend == nullptr || backend->dispatch == nullptr)
        return;

    const auto urlProblem = checkRequestUrl(url);
    if (! urlProblem.empty())
    {
        // A refused address is reported on the main thread as status 0 with the error text in the
        // error field, the same shape as a transport failure.
        backend->dispatch->toMain(
            [callback = std::move(callback), urlProblem]
            {
                if (callback)
                    callback(HttpResponse { 0, {}, urlProblem });
            });
        return;
    }

    HttpRequest request;
    request.method = requestMethod(method);
    request.url = url;
    request.headerLines = requestHeaderLines(headers);
    request.body = body;
    // The time-out is read from the settings as they stand when the request is made.
    request.timeoutMs = backend->settings.httpTimeoutMs;

    // The dispatch is copied out first because the capture list below moves backend away.
    auto dispatch = backend->dispatch;
    dispatch->toUtility(
        [backend = std::move(backend), request = std::move(request), callback = std::move(callback)]() mutable
        {
            HttpResponse response;
            if (backend->http != nullptr)
                response = backend->http->perform(request);
            else
                response.error = "No HTTP transport";

            // The response goes back to the main thread; if the dispatch shuts down in between,
            // the callback does not run.
            backend->dispatch->toMain(
                [callback = std::move(callback), response = std::move(response)]
                {
                    if (callback)
                        callback(response);
                });
        });
}

void resolveOEmbedTitleAsync(const std::string& serviceId, const std::string& pageUrl,
                             std::function<void(std::string)> callback)
{
    const auto backend = currentServiceBackend();
    if (backend == nullptr)
        return;

    const auto address = oEmbedRequestUrl(serviceId, pageUrl, backend->settings);
    // When no oEmbed address can be formed for this service and page, the callback is never run.
    if (! address)
        return;

    httpRequestAsync("GET", *address, { { "Accept", "application/json" } }, {},
                     [callback = std::move(callback)](const HttpResponse& response)
                     {
                         if (const auto title = oEmbedTitle(response); title && callback)
                             callback(*title);
                     });
}

std::string urlEncode(const std::string& text)
{
    // Invalid UTF-8 yields an empty string, which is the same result as encoding empty text.
    if (! isValidUtf8(text))
        return {};

    static const char* const kHex = "0123456789ABCDEF";
    std::string encoded;
    // Each byte grows to at most three characters, "%XX".
    encoded.reserve(text.size() * 3);
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
                                || (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.'
                                || byte == '~';
        if (unreserved)
        {
            encoded.push_back(c);
        }
        else
        {
            encoded.push_back('%');
            // For example, a space (0x20) becomes "%20", and the UTF-8 bytes C3 A9 become
            // "%C3%A9".
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

} // namespace pelmora
