#include "OEmbed.h"

#include "HttpRequests.h"
#include "TextChecks.h"

#include <juce_core/juce_core.h>

namespace pelmora
{

namespace
{
// juce::JSON parses recursively; deeper input than any real answer is refused
// before it can exhaust the stack.
constexpr int kMaxJsonNesting = 64;

std::optional<std::string> stringProperty(juce::DynamicObject& object, const char* name)
{
    const auto& value = object.getProperty(name);
    if (! value.isString())
        return std::nullopt;
    return value.toString().toStdString();
}
} // namespace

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
    return endpoint + "?url=" + urlEncode(pageUrl);
}

std::optional<std::string> oEmbedTitle(const HttpResponse& response)
{
    if (response.statusCode < 200 || response.statusCode > 299 || response.body.empty())
        return std::nullopt;

    const auto& body = response.body;
    if (body.find('\0') != std::string::npos || ! isValidUtf8(body) || ! isStrictJsonWithin(body, kMaxJsonNesting))
        return std::nullopt;

    juce::var parsed;
    if (juce::JSON::parse(juce::String::fromUTF8(body.data(), static_cast<int>(body.size())), parsed).failed())
        return std::nullopt;

    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return std::nullopt;

    const auto title = stringProperty(*object, "title");
    if (! title || title->empty())
        return std::nullopt;

    const auto author = stringProperty(*object, "author_name");
    if (author && ! author->empty() && title->find(*author) == std::string::npos)
        return *title + " - " + *author;
    return *title;
}

} // namespace pelmora
