#pragma once

#include "MediaPlayerBus.h"
#include "MusicAppScripts.h"
#include "NowPlayingInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora
{

/** The scripted players' intents carried out over the session bus. */

/** "org.mpris.MediaPlayer2.spotify" for Spotify; empty for Music, which has no
    player on Linux, and for none. */
std::string mediaPlayerBusName(ScriptedPlayer player);

/** Longest title or artist text kept, in bytes; longer text is cut at a
    character boundary. */
constexpr std::size_t kMaxPlayerTextBytes = 1024;
constexpr std::size_t kMaxArtists = 32;

/** The answer as NowPlayingInfo: valid only for a Playing or Paused player with
    a current track; a stopped player is known as nothing. Positions are in
    seconds, clamped to 0..kMaxSeekSeconds. */
NowPlayingInfo nowPlayingFromPlayer(const MediaPlayerProperties& player);

/** How a seek reaches the player: an absolute position on the current track,
    or, without a usable track id, an offset from the reported position. */
struct MediaPlayerSeek
{
    enum class Kind
    {
        none,
        setPosition,
        seekBy
    };
    Kind kind = Kind::none;
    std::string trackId;
    std::int64_t micros = 0; // the position, or the offset for seekBy
};

/** Non-finite seconds seek nowhere; others are clamped to 0..kMaxSeekSeconds
    and to the track's length when it is known. */
MediaPlayerSeek planMediaPlayerSeek(const MediaPlayerProperties& player, double seconds);

/** The player a media key would reach: one that is Playing (the remembered one
    first), else the one last seen playing if it is still there, else a Paused
    one. Empty when none fits. */
struct PlayerStatus
{
    std::string busName;
    std::string playbackStatus;
};
std::string chooseMediaKeyPlayer(const std::vector<PlayerStatus>& players, const std::string& lastSeenPlaying);

/** A D-Bus object path (used for track ids). */
bool isObjectPath(const std::string& text);

/** The now-playing query and the seek on an open session; an empty bus name
    reaches no player. */
NowPlayingInfo queryMediaPlayer(MediaPlayerBusSession& session, const std::string& busName);
void seekMediaPlayerOnBus(MediaPlayerBusSession& session, const std::string& busName, double seconds);

} // namespace pelmora
