#pragma once

#include <cstddef>
#include <string>

namespace pelmora
{

/** Where the streaming-app control finds its programs and services. The
    defaults are the production values; tests point them at local scripts and
    a loopback server. */
struct ServiceSettings
{
    std::string scriptRunnerPath { "/usr/bin/osascript" };
    std::string urlOpenerPath { "/usr/bin/xdg-open" };

    // Scheme and host of each oEmbed endpoint, without a trailing slash.
    std::string spotifyOEmbedBase { "https://open.spotify.com" };
    std::string tidalOEmbedBase { "https://oembed.tidal.com" };

    int httpTimeoutMs = 12000;
    int scriptTimeoutMs = 3000;
    std::size_t scriptOutputLimit = 64 * 1024;
};

} // namespace pelmora
