#pragma once

#include "HttpRequestRules.h"
#include "HttpResponse.h"

#include <functional>
#include <string>

namespace pelmora
{

/** Starts a request and returns at once; the callback runs later on the
    message thread, also for an address that is refused. */
void httpRequestAsync(const std::string& method, const std::string& url, const HttpHeaders& headers,
                      const std::string& body, std::function<void(HttpResponse)> callback);

/** Looks up a track page's display title ("title - author", or the title)
    through the oEmbed endpoint of "spotify" or "tidal". The callback runs on
    the message thread, and never when no title was found. */
void resolveOEmbedTitleAsync(const std::string& serviceId, const std::string& pageUrl,
                             std::function<void(std::string)> callback);

/** Percent-encodes every UTF-8 byte outside the RFC 3986 unreserved set;
    empty for text that is not valid UTF-8. */
std::string urlEncode(const std::string& text);

} // namespace pelmora
