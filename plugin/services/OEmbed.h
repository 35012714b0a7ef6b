#pragma once

#include "HttpResponse.h"
#include "ServiceSettings.h"

#include <optional>
#include <string>

namespace pelmora
{

/** The lookup address for the service ("spotify" or "tidal", exactly), or
    nothing for any other id. */
std::optional<std::string> oEmbedRequestUrl(const std::string& serviceId, const std::string& pageUrl,
                                            const ServiceSettings& settings);

/** The display title in an oEmbed answer, or nothing for a failed status, an
    empty body, invalid JSON, a top level that is not an object, or a missing
    or empty title. */
std::optional<std::string> oEmbedTitle(const HttpResponse& response);

} // namespace pelmora
