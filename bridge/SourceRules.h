#pragma once

#include <string>
#include <string_view>

namespace pelmora
{

/** ASCII-only lower-casing; other bytes are kept. */
std::string asciiLower(std::string_view text);

/** Whether needle occurs in haystack, ignoring ASCII case; false for an empty needle. */
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle);

/** DAW hosts, our own programs and anything named like them. */
bool isExcludedHostOrSelf(std::string_view bundleID, std::string_view name);

/** System processes and audio utilities; b and n are the lower-cased bundle id and name. */
bool isSystemOrAudioUtility(std::string_view b, std::string_view n);

/** Web browsers and web audio players. */
bool isBrowserOrWebAudio(std::string_view bundleID, std::string_view name);

/** Whether a process belongs to the chosen source; low is the lower-cased source id. */
bool matchesSource(std::string_view bundleID, std::string_view name, std::string_view low);

/** Label of the chosen source for status texts; other ids are shown as given. */
std::string sourceLabel(std::string_view low, std::string_view asRead);

/** Label of a known service's list entry, or null for any other key. */
const char* knownServiceLabel(std::string_view key);

} // namespace pelmora
