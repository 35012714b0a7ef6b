#pragma once

#include <string>

namespace pelmora
{

/** The players driven by script; every other source goes through the media keys. */
enum class ScriptedPlayer
{
    none,
    spotify,
    music
};

/** "spotify" and "applemusic", exactly; anything else is none. */
ScriptedPlayer scriptedPlayerFor(const std::string& serviceId);

/** Transport actions: 0 previous, 2 next, anything else play/pause. */
std::string transportScript(ScriptedPlayer player, int action);
std::string transportFeedback(ScriptedPlayer player, int action);

/** Media key code for the action: 18 previous, 17 next, 16 play/pause. */
int mediaKeyForAction(int action);
std::string mediaKeyFeedback(int action);
extern const char* const kMediaKeyPermissionText;

/** Position text for the seek script: finite, clamped to 0..kMaxSeekSeconds,
    two decimals with '.', whatever the process locale. */
constexpr double kMaxSeekSeconds = 24.0 * 3600.0;
std::string formatSeekSeconds(double seconds);
std::string seekScript(ScriptedPlayer player, double seconds);

/** The twelve-line query whose answer is parsed by parseNowPlayingLine. */
std::string nowPlayingScript(ScriptedPlayer player);

/** A "spotify:" address made only of digits, letters, ':', '_' and '-', which
    can sit inside the play-track script without changing it. */
bool isScriptSafeSpotifyUri(const std::string& url);
std::string playTrackScript(const std::string& spotifyUri);

/** Addresses the opener may receive: valid UTF-8 http, https or spotify
    addresses without control characters, never starting with '-'. */
bool isOpenableAddress(const std::string& url);

} // namespace pelmora
