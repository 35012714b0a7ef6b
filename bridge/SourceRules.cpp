/*
 * Classifies processes by bundle id and name, using ASCII case-insensitive substring tests against
 * fixed token tables, and maps source ids to display labels. Process discovery uses
 * isExcludedHostOrSelf to drop processes.
 */
#include "SourceRules.h"

#include <algorithm>
#include <array>

namespace pelmora
{
namespace
{

// Entries are matched as substrings of the bundle id, so any id that merely contains an entry is
// excluded too.
constexpr std::array<std::string_view, 14> kExcludedBundles {
    "com.ableton.live",        "com.apple.logic10",      "com.apple.garageband10",    "com.cockos.reaper",
    "com.steinberg.cubase",    "com.steinberg.nuendo",   "com.image-line.flstudio",   "com.presonus.studioone",
    "com.avid.protools",       "com.bitwig.studio",      "com.motu.digitalperformer", "com.rorozovuri.tesmarab",
    "com.riravovova.tesmarab", "com.riravovova.pelmora",
};

// Tokens are matched case-sensitively as substrings of the bundle id or name, which is why
// isSystemOrAudioUtility expects both lower-cased.
constexpr std::array<std::string_view, 8> kHiddenUtils {
    "vsx", "slate", "totalmix", "fireface", "rme", "ilok", "soundid", "sonarworks",
};

// Tokens are substrings of the bundle id compared ignoring ASCII case; the last two are plain
// words, so any id containing them counts.
constexpr std::array<std::string_view, 16> kBrowserTokens {
    "com.apple.safari",
    "com.apple.webkit",
    "com.google.chrome",
    "org.chromium",
    "org.mozilla.firefox",
    "com.brave.browser",
    "company.thebrowser",
    "com.microsoft.edgemac",
    "com.operasoftware.opera",
    "com.vivaldi.vivaldi",
    "com.kagi.kagimacos",
    "app.zen-browser",
    "com.duckduckgo.macos.browser",
    "ai.perplexity.comet",
    "soundcloud",
    "youtube",
};

// Tokens are substrings of the process name, ignoring ASCII case; two short names are checked
// separately in isBrowserOrWebAudio.
constexpr std::array<std::string_view, 15> kBrowserNameTokens {
    "safari", "webkit",  "chrome", "chromium",    "firefox", "plugin-container", "brave",   "edge",
    "opera",  "vivaldi", "orion",  "zen browser", "comet",   "soundcloud",       "youtube",
};

struct LabelRow
{
    std::string_view id;
    const char* label;
};

// Holds the same ids as kSourceLabels; only the browser entry has a longer label here.
constexpr std::array<LabelRow, 5> kKnownServices { {
    { "applemusic", "Apple Music" },
    { "spotify", "Spotify" },
    { "browser", "Browser (Web / YouTube / SoundCloud)" },
    { "tidal", "TIDAL" },
    { "qobuz", "Qobuz" },
} };

constexpr std::array<LabelRow, 5> kSourceLabels { {
    { "applemusic", "Apple Music" },
    { "spotify", "Spotify" },
    { "browser", "Browser" },
    { "tidal", "TIDAL" },
    { "qobuz", "Qobuz" },
} };

// Only A to Z change, so bytes of multi-byte UTF-8 sequences, all at or above 0x80, stay as they
// are.
char lowerByte(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

template <size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& tokens)
{
    return std::any_of(tokens.begin(), tokens.end(),
                       [text](std::string_view token) { return containsCaseInsensitive(text, token); });
}

bool isAppleMusic(std::string_view bundleID, std::string_view name)
{
    // The name must be exactly "music" ignoring case, not merely contain it.
    return containsCaseInsensitive(bundleID, "com.apple.music") || asciiLower(name) == "music";
}

} // namespace

std::string asciiLower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lowerByte);
    return out;
}

bool containsCaseInsensitive(std::string_view haystack, std::string_view needle)
{
    if (needle.empty())
        return false;
    return asciiLower(haystack).find(asciiLower(needle)) != std::string::npos;
}

bool isExcludedHostOrSelf(std::string_view bundleID, std::string_view name)
{
    return containsAny(bundleID, kExcludedBundles) || containsCaseInsensitive(name, "Tesmar AB")
           || containsCaseInsensitive(name, "Pelmora");
}

bool isSystemOrAudioUtility(std::string_view b, std::string_view n)
{
    if (b.starts_with("com.apple."))
        return ! (b == "com.apple.music" || b.find("safari") != std::string_view::npos
                  || b.find("webkit") != std::string_view::npos || b.find("quicktime") != std::string_view::npos);

    return std::any_of(kHiddenUtils.begin(), kHiddenUtils.end(),
                       [b, n](std::string_view token)
                       { return b.find(token) != std::string_view::npos || n.find(token) != std::string_view::npos; });
}

bool isBrowserOrWebAudio(std::string_view bundleID, std::string_view name)
{
    if (containsAny(bundleID, kBrowserTokens) || containsAny(name, kBrowserNameTokens))
        return true;

    const auto n = asciiLower(name);
    // Short names are matched whole or as a first word, so "dia" and "dia x" count, but "media"
    // does not.
    return n == "arc" || n == "dia" || n.starts_with("arc ") || n.starts_with("dia ");
}

bool matchesSource(std::string_view bundleID, std::string_view name, std::string_view low)
{
    if (low == "applemusic")
        return isAppleMusic(bundleID, name);
    if (low == "browser")
        return isBrowserOrWebAudio(bundleID, name);
    // Any other id is a plain substring test on bundle id or name, and an empty id matches
    // nothing.
    return containsCaseInsensitive(bundleID, low) || containsCaseInsensitive(name, low);
}

std::string sourceLabel(std::string_view low, std::string_view asRead)
{
    for (const auto& row : kSourceLabels)
        if (row.id == low)
            return row.label;
    return std::string(asRead);
}

const char* knownServiceLabel(std::string_view key)
{
    for (const auto& row : kKnownServices)
        if (row.id == key)
            return row.label;
    return nullptr;
}

} // namespace pelmora
