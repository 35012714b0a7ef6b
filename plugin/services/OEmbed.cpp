/*
 * Builds the oEmbed lookup address for a page and turns the service's HTTP answer into a display
 * title. readOEmbedAnswer does the JSON reading, and the author is appended only when the title
 * does not already contain it.
 */
#include "OEmbed.h"

#include "HttpRequests.h"
#include "OEmbedAnswer.h"

namespace pelmora
{

std::optional<std::string> oEmbedRequestUrl(const std::string& serviceId, const std::string& pageUrl,
                                            const ServiceSettings& settings)
{
    std::string endpoint;
    if (serviceId == "spotify")
        endpoint = settings.spotifyOEmbedBase + "/oembed";
    else if (serviceId == "tidal")
        endpoint = settings.tidalOEmbedBase + "/";
    else
        return std::nullopt;
    // The page address goes URL-encoded into the url query value.
    return endpoint + "?url=" + urlEncode(pageUrl);
}

std::optional<std::string> oEmbedTitle(const HttpResponse& response)
{
    if (response.statusCode < 200 || response.statusCode > 299 || response.body.empty())
        return std::nullopt;

    // No JSON text holds a raw zero byte: refused before any parsing.
    if (response.body.find('\0') != std::string::npos)
        return std::nullopt;

    const auto fields = readOEmbedAnswer(response.body);
    if (! fields)
        return std::nullopt;

    const auto& title = fields->title;
    if (! title || title->empty())
        return std::nullopt;

    const auto& author = fields->authorName;
    // Example: title "Song" with author "Band" gives "Song - Band", while "Song by Band" stays as
    // it is. An absent or empty author leaves the title alone.
    if (author && ! author->empty() && title->find(*author) == std::string::npos)
        return *title + " - " + *author;
    return *title;
}

} // namespace pelmora
