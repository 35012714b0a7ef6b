/*
 * Builds script text and feedback for the scripted players and checks addresses before they reach
 * a script or the opener. One action mapping, 0 previous, 2 next, anything else play/pause, is
 * shared by transportScript, transportFeedback, mediaKeyForAction and mediaKeyFeedback. Only
 * seconds from formatSeekSeconds and URIs passing isScriptSafeSpotifyUri reach script text from
 * outside.
 */
#include "MusicAppScripts.h"

#include "TextChecks.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pelmora
{

const char* const kMediaKeyPermissionText = "Grant Accessibility to Ableton in System Settings for media keys";

namespace
{
const char* applicationName(ScriptedPlayer player) { return player == ScriptedPlayer::spotify ? "Spotify" : "Music"; }

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
    {
        auto c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}
} // namespace

ScriptedPlayer scriptedPlayerFor(const std::string& serviceId)
{
    if (serviceId == "spotify")
        return ScriptedPlayer::spotify;
    if (serviceId == "applemusic")
        return ScriptedPlayer::music;
    return ScriptedPlayer::none;
}

std::string transportScript(ScriptedPlayer player, int action)
{
    if (player == ScriptedPlayer::none)
        return {};
    const std::string command = action == 0 ? "previous track" : action == 2 ? "next track" : "playpause";
    return std::string("tell application \"") + applicationName(player) + "\" to " + command;
}

std::string transportFeedback(ScriptedPlayer player, int action)
{
    // none falls back to the same wording the media-key path returns.
    if (player == ScriptedPlayer::none)
        return mediaKeyFeedback(action);
    const std::string name = player == ScriptedPlayer::spotify ? "Spotify" : "Apple Music";
    return name + (action == 0 ? ": Previous" : action == 2 ? ": Next" : ": Play/Pause");
}

// Codes as MediaKeys lists them: 0 gives 18, 2 gives 17, anything else 16.
int mediaKeyForAction(int action) { return action == 0 ? 18 : action == 2 ? 17 : 16; }

std::string mediaKeyFeedback(int action)
{
    return action == 0 ? "Previous track" : action == 2 ? "Next track" : "Play / Pause";
}

std::string formatSeekSeconds(double seconds)
{
    if (! std::isfinite(seconds))
        seconds = seconds > 0.0 ? kMaxSeekSeconds : 0.0;
    seconds = std::clamp(seconds, 0.0, kMaxSeekSeconds);

    char text[32];
    // to_chars ignores the locale, so the point is always '.'; 83.456 gives "83.46", and the
    // longest text, "86400.00", fits the buffer.
    const auto result = std::to_chars(text, text + sizeof(text), seconds, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

std::string seekScript(ScriptedPlayer player, double seconds)
{
    if (player == ScriptedPlayer::none)
        return {};
    return std::string("tell application \"") + applicationName(player) + "\" to set player position to "
           + formatSeekSeconds(seconds);
}

std::string nowPlayingScript(ScriptedPlayer player)
{
    if (player == ScriptedPlayer::none)
        return {};

    const std::string app = applicationName(player);
    const std::string duration = player == ScriptedPlayer::spotify ? "set dur to (duration of current track) / 1000.0"
                                                                   : "set dur to duration of current track";
    const std::string tab = "\"\t\"";
    // When the app runs and is not stopped, the answer is one line of state, name, artist,
    // position and duration separated by tabs; otherwise the script returns nothing.
    return "if application \"" + app
           + "\" is running then\n"
             "  tell application \""
           + app
           + "\"\n"
             "    if player state is not stopped then\n"
             "      set st to (player state as string)\n"
             "      set nm to name of current track\n"
             "      set ar to artist of current track\n"
             "      set pos to player position\n"
             "      "
           + duration
           + "\n"
             "      return st & "
           + tab + " & nm & " + tab + " & ar & " + tab + " & pos & " + tab
           + " & dur\n"
             "    end if\n"
             "  end tell\n"
             "end if";
}

bool isScriptSafeSpotifyUri(const std::string& url)
{
    // The prefix check is case-sensitive, and the allowed characters exclude quotes and
    // backslashes, so the URI cannot end the quoted literal in playTrackScript.
    if (! startsWith(url, "spotify:"))
        return false;
    return std::all_of(url.begin(), url.end(),
                       [](char c)
                       {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':'
                                  || c == '_' || c == '-';
                       });
}

std::string playTrackScript(const std::string& spotifyUri)
{
    return "tell application \"Spotify\" to play track \"" + spotifyUri + "\"";
}

bool isOpenableAddress(const std::string& url)
{
    // A leading '-' is refused so the opener cannot read the address as an option.
    if (url.empty() || url.front() == '-' || ! isValidUtf8(url))
        return false;
    // Bytes below 0x20 and DEL are refused; bytes from 0x80 up pass as parts of valid UTF-8.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return false;
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://") || startsWithNoCase(url, "spotify:");
}

} // namespace pelmora
