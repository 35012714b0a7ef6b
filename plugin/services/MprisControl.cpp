/*
 * Turns what a session-bus media player reports into NowPlayingInfo, plans seeks and picks the
 * player a media key should reach. Player text passes boundedText and positions pass
 * secondsFromMicros, so results stay within kMaxPlayerTextBytes and 0..kMaxSeekSeconds.
 * queryMediaPlayer and seekMediaPlayerOnBus each make one readPlayer call on an open session, then
 * hand the answer to these helpers.
 */
#include "MprisControl.h"

#include "TextChecks.h"

#include <algorithm>
#include <cmath>

namespace pelmora
{

namespace
{
// Track id a player sends when it has no current track; it never counts as a current track or a
// setPosition target.
const char* const kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

/** Valid UTF-8 of at most kMaxPlayerTextBytes, cut before a continuation byte. */
std::string boundedText(const std::string& text)
{
    if (! isValidUtf8(text))
        return {};
    if (text.size() <= kMaxPlayerTextBytes)
        return text;
    // Steps back off continuation bytes so the cut lands on a character start: if byte 1024
    // continues a character begun at byte 1023, end becomes 1023 and 1023 bytes are kept.
    std::size_t end = kMaxPlayerTextBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

double secondsFromMicros(const std::optional<std::int64_t>& micros)
{
    if (! micros)
        return 0.0;
    // A missing value is 0; -5000000 becomes 0, and 100000000000 (100000 s) becomes
    // kMaxSeekSeconds, 86400.
    return std::clamp(static_cast<double>(*micros) / 1.0e6, 0.0, kMaxSeekSeconds);
}

bool isUsableTrackId(const std::optional<std::string>& trackId)
{
    return trackId && isObjectPath(*trackId) && *trackId != kNoTrack;
}

bool hasCurrentTrack(const MediaPlayerProperties& player)
{
    if (! player.hasMetadata)
        return false;
    // A track is current with a non-empty id other than kNoTrack, or with any title, even an empty
    // one, but only if metadata was sent at all.
    const bool hasId = player.trackId && ! player.trackId->empty() && *player.trackId != kNoTrack;
    return hasId || player.title.has_value();
}
} // namespace

std::string mediaPlayerBusName(ScriptedPlayer player)
{
    // Music and none get empty text, which callers treat as no player to reach.
    return player == ScriptedPlayer::spotify ? "org.mpris.MediaPlayer2.spotify" : "";
}

bool isObjectPath(const std::string& text)
{
    if (text.empty() || text.front() != '/')
        return false;
    // Past the root "/", a trailing '/', any character other than letters, digits, '_' and '/', or
    // two '/' in a row fails: "/a/b" passes, "/a//b" and "/a/" do not.
    if (text.size() == 1)
        return true;
    if (text.back() == '/')
        return false;
    char previous = 0;
    for (const char c : text)
    {
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (! word && c != '/')
            return false;
        if (c == '/' && previous == '/')
            return false;
        previous = c;
    }
    return true;
}

NowPlayingInfo nowPlayingFromPlayer(const MediaPlayerProperties& player)
{
    NowPlayingInfo info;
    const auto& status = player.playbackStatus;
    // Stopped, missing or unknown status, or no current track, leaves the default record, so
    // callers see nothing playing.
    if (! status || (*status != "Playing" && *status != "Paused") || ! hasCurrentTrack(player))
        return info;

    info.valid = true;
    info.hasTrack = true;
    info.isPlaying = *status == "Playing";
    info.title = boundedText(player.title.value_or(std::string {}));

    std::string artist;
    if (player.artists)
    {
        std::size_t count = 0;
        for (const auto& name : *player.artists)
        {
            if (count++ == kMaxArtists || artist.size() > kMaxPlayerTextBytes)
                break;
            const auto bounded = boundedText(name);
            if (bounded.empty())
                continue;
            if (! artist.empty())
                artist += ", ";
            artist += bounded;
        }
    }
    info.artist = boundedText(artist);
    info.positionSeconds = secondsFromMicros(player.positionMicros);
    info.durationSeconds = secondsFromMicros(player.lengthMicros);
    return info;
}

MediaPlayerSeek planMediaPlayerSeek(const MediaPlayerProperties& player, double seconds)
{
    MediaPlayerSeek seek;
    if (! std::isfinite(seconds))
        return seek;

    double target = std::clamp(seconds, 0.0, kMaxSeekSeconds);
    // A known positive length caps the target: 500 s on a 180000000-microsecond track becomes 180
    // s.
    if (player.lengthMicros && *player.lengthMicros > 0)
        target = std::min(target, secondsFromMicros(player.lengthMicros));
    const auto micros = static_cast<std::int64_t>(std::llround(target * 1.0e6));

    // A usable id allows an absolute position; else an offset from the reported position; with
    // neither, the plan stays none.
    if (isUsableTrackId(player.trackId))
    {
        seek.kind = MediaPlayerSeek::Kind::setPosition;
        seek.trackId = *player.trackId;
        seek.micros = micros;
    }
    else if (player.positionMicros)
    {
        seek.kind = MediaPlayerSeek::Kind::seekBy;
        constexpr auto maxMicros = static_cast<std::int64_t>(kMaxSeekSeconds * 1.0e6);
        // Offset is target minus clamped position: a target of 30 s while at 45 s gives -15000000.
        seek.micros = micros - std::clamp<std::int64_t>(*player.positionMicros, 0, maxMicros);
    }
    return seek;
}

std::string chooseMediaKeyPlayer(const std::vector<PlayerStatus>& players, const std::string& lastSeenPlaying)
{
    // Returns the preferred name if it has this status, else the first with it in list order, else
    // empty.
    const auto find = [&](const std::string& status, const std::string& preferred) -> std::string
    {
        std::string first;
        for (const auto& player : players)
        {
            if (player.playbackStatus != status)
                continue;
            if (player.busName == preferred)
                return player.busName;
            if (first.empty())
                first = player.busName;
        }
        return first;
    };

    if (auto playing = find("Playing", lastSeenPlaying); ! playing.empty())
        return playing;
    // The remembered player wins whatever its status now, as long as it is still listed.
    if (! lastSeenPlaying.empty())
        for (const auto& player : players)
            if (player.busName == lastSeenPlaying)
                return player.busName;
    // Nothing plays and nothing was seen playing: resume a paused player, as a
    // desktop's media keys would.
    return find("Paused", lastSeenPlaying);
}

NowPlayingInfo queryMediaPlayer(MediaPlayerBusSession& session, const std::string& busName)
{
    if (busName.empty())
        return {};
    const auto player = session.readPlayer(busName);
    return player ? nowPlayingFromPlayer(*player) : NowPlayingInfo {};
}

void seekMediaPlayerOnBus(MediaPlayerBusSession& session, const std::string& busName, double seconds)
{
    if (busName.empty() || ! std::isfinite(seconds))
        return;
    const auto player = session.readPlayer(busName);
    if (! player)
        return;
    const auto seek = planMediaPlayerSeek(*player, seconds);
    if (seek.kind == MediaPlayerSeek::Kind::setPosition)
        session.setPosition(busName, seek.trackId, seek.micros);
    else if (seek.kind == MediaPlayerSeek::Kind::seekBy)
        session.seekBy(busName, seek.micros);
}

} // namespace pelmora
