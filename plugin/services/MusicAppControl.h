#pragma once

#include "NowPlayingInfo.h"

#include <functional>
#include <string>

namespace pelmora
{

/** Sends a transport command (0 previous, 1 play/pause, 2 next) to the source
    with this id and returns the feedback text for the user. "spotify" and
    "applemusic" are scripted; every other id goes through the media keys in an
    X11 session, else over the session bus to the player the desktop would pick. */
std::string sendBackgroundTransport(const std::string& serviceId, int action);

/** Moves a scripted player to the position; other ids do nothing. */
void seekMediaPlayer(const std::string& serviceId, double seconds);

/** Opens an http, https or spotify address without raising any window. A
    spotify address goes to a running Spotify, else to the opener like the
    others; true when one of them took it. */
bool openUrlInBackground(const std::string& url);

/** Asks a scripted player what it plays. The callback runs on the message
    thread; for ids other than "spotify" and "applemusic" it runs at once, on
    the calling thread, with the default record. */
void queryNowPlayingAsync(const std::string& serviceId, std::function<void(NowPlayingInfo)> callback);

} // namespace pelmora
