/*
 * Carries out the scripted players' transport, seek, open-address and now-playing requests, and
 * media-key actions for other sources, off the calling thread. With an executable script runner
 * each request becomes a script run; otherwise it becomes PlayerWork on the backend's queue, which
 * one utility job at a time drains over one bus connection. Now-playing queries are serialised per
 * service id by a slot in backend->nowPlaying holding the running flag, one waiting callback and
 * sequence numbers. playerLock guards the queue and lastSeenPlaying; nowPlayingLock guards the
 * slots.
 */
#include "MusicAppControl.h"

#include "MprisControl.h"
#include "MusicAppScripts.h"
#include "ServiceBackend.h"
#include "TextChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace pelmora
{

namespace
{
bool runTaskAsync(const ServiceBackend* backend, const std::string& program, const std::vector<std::string>& args)
{
    if (backend == nullptr || backend->processes == nullptr)
        return false;
    return backend->processes->launchDetached(program, args);
}

void runScriptAsync(const ServiceBackend* backend, const std::string& script)
{
    if (backend != nullptr)
        runTaskAsync(backend, backend->settings.scriptRunnerPath, { "-e", script });
}

/** The scripts run while their program is installed; otherwise the scripted
    players are reached over the session bus. */
bool scriptRunnerExists(const ServiceBackend& backend)
{
    const auto& path = backend.settings.scriptRunnerPath;
    // X_OK is checked on each request, so whether the runner is executable right now decides
    // between scripts and the bus.
    return ! path.empty() && ::access(path.c_str(), X_OK) == 0;
}

bool playersReachable(const ServiceBackend* backend)
{
    // isAvailable connects to nothing, so this stays cheap; a dispatcher is needed because queued
    // work runs on a utility job.
    return backend != nullptr && backend->players != nullptr && backend->dispatch != nullptr
           && backend->players->isAvailable();
}

/** Whether Spotify is on the session bus now. */
bool spotifyOnBus(const ServiceBackend& backend)
{
    if (! playersReachable(&backend))
        return false;
    // Connects on the calling thread, so this can wait up to the bus's call timeout before
    // answering.
    const auto session = backend.players->connect();
    return session != nullptr && session->hasOwner(mediaPlayerBusName(ScriptedPlayer::spotify));
}

/** In a Wayland session DISPLAY names XWayland: keys posted there reach X
    clients only, never the compositor's media-key handling. */
bool isWaylandSession()
{
    // A non-empty WAYLAND_DISPLAY or XDG_SESSION_TYPE of exactly "wayland" counts; an empty
    // WAYLAND_DISPLAY alone does not.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != 0)
        return true;
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type != nullptr && std::string_view(type) == "wayland";
}

ServiceBackend::PlayerWork commandWork(ServiceBackend::PlayerWork::Kind kind, std::string busName, int action)
{
    ServiceBackend::PlayerWork work;
    work.kind = kind;
    work.busName = std::move(busName);
    // Same mapping as the scripts: 0 previous, 2 next, any other value, 1 or 7 alike, play/pause.
    work.command = action == 0   ? MediaPlayerCommand::previous
                   : action == 2 ? MediaPlayerCommand::next
                                 : MediaPlayerCommand::playPause;
    return work;
}

void notePlaying(ServiceBackend& backend, const std::string& busName)
{
    std::lock_guard<std::mutex> lock(backend.playerLock);
    backend.lastSeenPlaying = busName;
}

/** The player a media key would reach, remembered when it plays. */
std::string mediaKeyPlayer(ServiceBackend& backend, MediaPlayerBusSession& session)
{
    std::vector<PlayerStatus> statuses;
    for (const auto& name : session.listPlayers())
    {
        // Players are read one after another, each up to the call timeout; one that does not
        // answer or sends no status is left out.
        const auto player = session.readPlayer(name);
        if (player && player->playbackStatus)
            statuses.push_back({ name, *player->playbackStatus });
    }

    std::string remembered;
    {
        std::lock_guard<std::mutex> lock(backend.playerLock);
        remembered = backend.lastSeenPlaying;
    }
    const auto chosen = chooseMediaKeyPlayer(statuses, remembered);
    // Remembered only when the chosen player is Playing now; a paused or stopped choice leaves
    // lastSeenPlaying as it was.
    for (const auto& status : statuses)
        if (status.busName == chosen && status.playbackStatus == "Playing")
            notePlaying(backend, chosen);
    return chosen;
}

void runPlayerWork(ServiceBackend& backend, MediaPlayerBusSession& session, const ServiceBackend::PlayerWork& work)
{
    using Kind = ServiceBackend::PlayerWork::Kind;
    // mediaKey work carries an empty bus name; its target is picked here, at run time, from the
    // players present then.
    switch (work.kind)
    {
        case Kind::command:
            session.command(work.busName, work.command);
            break;
        case Kind::seek:
            seekMediaPlayerOnBus(session, work.busName, work.seconds);
            break;
        case Kind::openUri:
            session.openUri(work.busName, work.uri);
            break;
        case Kind::mediaKey:
            if (const auto target = mediaKeyPlayer(backend, session); ! target.empty())
                session.command(target, work.command);
            break;
    }
}

/** Drains the player queue on one utility job with one connection. */
void drainPlayerWork(const std::shared_ptr<ServiceBackend>& backend)
{
    // Connects once, on the first item, and reuses the session; after a failed connect the rest of
    // the queue is taken off and dropped.
    std::unique_ptr<MediaPlayerBusSession> session;
    bool connectFailed = false;
    for (;;)
    {
        ServiceBackend::PlayerWork work;
        {
            std::lock_guard<std::mutex> lock(backend->playerLock);
            if (backend->playerWork.empty())
            {
                // Cleared under the lock in which the queue was seen empty, so work queued just
                // after sees false and starts a new drain.
                backend->playerWorkRunning = false;
                return;
            }
            work = std::move(backend->playerWork.front());
            backend->playerWork.pop_front();
        }
        if (session == nullptr && ! connectFailed)
        {
            session = backend->players->connect();
            connectFailed = session == nullptr;
        }
        if (session != nullptr)
            runPlayerWork(*backend, *session, work);
    }
}

/** Queues work for the players; false when no bus is reachable. */
bool queuePlayerWork(std::shared_ptr<ServiceBackend> backend, ServiceBackend::PlayerWork work)
{
    if (! playersReachable(backend.get()))
        return false;
    {
        std::lock_guard<std::mutex> lock(backend->playerLock);
        auto& queue = backend->playerWork;
        using Kind = ServiceBackend::PlayerWork::Kind;
        // A new seek replaces any waiting seek for the same bus, since only the latest target
        // matters; other work stays.
        if (work.kind == Kind::seek)
            std::erase_if(queue, [&work](const ServiceBackend::PlayerWork& waiting)
                          { return waiting.kind == Kind::seek && waiting.busName == work.busName; });
        // Behind a player that does not answer, the oldest requests give way to the newest.
        if (queue.size() >= ServiceBackend::kMaxWaitingPlayerWork)
            queue.pop_front();
        queue.push_back(std::move(work));
        // Only the caller that flips the flag to true posts a drain, so at most one drain runs per
        // backend.
        if (backend->playerWorkRunning)
            return true;
        backend->playerWorkRunning = true;
    }
    auto dispatch = backend->dispatch;
    dispatch->toUtility([backend] { drainPlayerWork(backend); });
    return true;
}

NowPlayingInfo askPlayerOnBus(ServiceBackend& backend, ScriptedPlayer player)
{
    const auto busName = mediaPlayerBusName(player);
    // Unlike queued work, isAvailable is not checked; a failed connect returns the default record.
    if (busName.empty() || backend.players == nullptr)
        return {};
    const auto session = backend.players->connect();
    if (session == nullptr)
        return {};
    const auto info = queryMediaPlayer(*session, busName);
    if (info.isPlaying)
        notePlaying(backend, busName);
    return info;
}

std::string runNowPlayingScript(ServiceBackend& backend, ScriptedPlayer player)
{
    if (backend.processes == nullptr)
        return {};
    const auto run =
        backend.processes->runCaptured(backend.settings.scriptRunnerPath, { "-e", nowPlayingScript(player) },
                                       backend.settings.scriptTimeoutMs, backend.settings.scriptOutputLimit);
    // Any failed, late, oversized, non-zero-exit, empty or non-UTF-8 run yields empty text.
    if (! run.launched || run.timedOut || run.outputTooLong || run.exitStatus != 0 || run.output.empty()
        || ! isValidUtf8(run.output))
        return {};
    return run.output;
}

using NowPlayingCallback = std::function<void(NowPlayingInfo)>;

// One query per service runs at a time. A request that arrives meanwhile waits
// (the newest replaces an older waiting one) and runs when the current one has
// answered, so a hanging player never piles up script processes and answers
// reach the caller in the order they were asked.
void startNowPlayingRun(std::shared_ptr<ServiceBackend> backend, std::string serviceId, NowPlayingCallback callback,
                        std::uint64_t sequence);

void finishNowPlayingRun(const std::shared_ptr<ServiceBackend>& backend, const std::string& serviceId)
{
    NowPlayingCallback next;
    std::uint64_t sequence = 0;
    bool hasNext = false;
    {
        std::lock_guard<std::mutex> lock(backend->nowPlayingLock);
        auto& slot = backend->nowPlaying[serviceId];
        if (slot.hasWaiting)
        {
            // The waiting callback starts a new run with the next sequence; running stays true, so
            // new requests keep waiting behind it.
            next = std::move(slot.waiting);
            slot.waiting = nullptr;
            slot.hasWaiting = false;
            sequence = ++slot.lastIssued;
            hasNext = true;
        }
        else
        {
            // Cleared only when nothing waits, under the lock queryNowPlayingAsync checks, so the
            // next request starts a fresh run.
            slot.running = false;
        }
    }
    if (hasNext)
        startNowPlayingRun(backend, serviceId, std::move(next), sequence);
}

void startNowPlayingRun(std::shared_ptr<ServiceBackend> backend, std::string serviceId, NowPlayingCallback callback,
                        std::uint64_t sequence)
{
    auto dispatch = backend->dispatch;
    dispatch->toUtility(
        [backend, serviceId, callback = std::move(callback), sequence]() mutable
        {
            const auto player = scriptedPlayerFor(serviceId);
            // The runner is checked per run: with it the script's tab-separated line is parsed,
            // without it the bus is asked.
            const auto info = scriptRunnerExists(*backend) ? parseNowPlayingLine(runNowPlayingScript(*backend, player))
                                                           : askPlayerOnBus(*backend, player);

            backend->dispatch->toMain(
                [backend, serviceId, callback = std::move(callback), info, sequence]
                {
                    bool latest = false;
                    {
                        std::lock_guard<std::mutex> lock(backend->nowPlayingLock);
                        auto& slot = backend->nowPlaying[serviceId];
                        // Skips an answer older than one already delivered: if run 3 lands after
                        // run 4, lastDelivered is 4 and run 3's callback never runs.
                        latest = sequence > slot.lastDelivered;
                        if (latest)
                            slot.lastDelivered = sequence;
                    }
                    if (latest && callback)
                        callback(info);
                });

            // Runs after the answer is posted, so the waiting request may start before this answer
            // reaches the main thread; the sequence check covers that.
            finishNowPlayingRun(backend, serviceId);
        });
}
} // namespace

std::string sendBackgroundTransport(const std::string& serviceId, int action)
{
    const auto backend = currentServiceBackend();
    const auto player = scriptedPlayerFor(serviceId);

    if (player != ScriptedPlayer::none)
    {
        // Scripted players get feedback text even when no bus is reachable and nothing was queued.
        if (backend != nullptr && scriptRunnerExists(*backend))
            runScriptAsync(backend.get(), transportScript(player, action));
        else if (const auto busName = mediaPlayerBusName(player); ! busName.empty())
            queuePlayerWork(backend, commandWork(ServiceBackend::PlayerWork::Kind::command, busName, action));
        return transportFeedback(player, action);
    }

    auto* keys = backend != nullptr ? backend->mediaKeys.get() : nullptr;
    if (keys != nullptr && ! isWaylandSession() && keys->isTrusted())
    {
        const int key = mediaKeyForAction(action);
        // A press is posted as down then up, with the code from mediaKeyForAction.
        keys->postKey(key, true);
        keys->postKey(key, false);
        return mediaKeyFeedback(action);
    }

    // No X11 display to post keys on: the intent goes to the player the
    // desktop would pick.
    if (queuePlayerWork(backend, commandWork(ServiceBackend::PlayerWork::Kind::mediaKey, {}, action)))
        return mediaKeyFeedback(action);
    return kMediaKeyPermissionText;
}

void seekMediaPlayer(const std::string& serviceId, double seconds)
{
    const auto player = scriptedPlayerFor(serviceId);
    if (player == ScriptedPlayer::none)
        return;
    const auto backend = currentServiceBackend();
    if (backend != nullptr && scriptRunnerExists(*backend))
    {
        runScriptAsync(backend.get(), seekScript(player, seconds));
        return;
    }
    const auto busName = mediaPlayerBusName(player);
    // The script path lets formatSeekSeconds clamp non-finite seconds; the bus path drops them
    // here.
    if (busName.empty() || ! std::isfinite(seconds))
        return;
    ServiceBackend::PlayerWork work;
    work.kind = ServiceBackend::PlayerWork::Kind::seek;
    work.busName = busName;
    work.seconds = seconds;
    queuePlayerWork(backend, std::move(work));
}

bool openUrlInBackground(const std::string& url)
{
    // Checked first, so no launcher, script or bus sees an address that fails isOpenableAddress.
    if (! isOpenableAddress(url))
        return false;

    const auto backend = currentServiceBackend();
    if (backend == nullptr)
        return false;

    if (isScriptSafeSpotifyUri(url))
    {
        // A spotify: address with other characters, or an uppercase scheme, is not script-safe and
        // goes to the opener instead.
        if (scriptRunnerExists(*backend))
            return runTaskAsync(backend.get(), backend->settings.scriptRunnerPath, { "-e", playTrackScript(url) });
        if (spotifyOnBus(*backend))
        {
            ServiceBackend::PlayerWork work;
            work.kind = ServiceBackend::PlayerWork::Kind::openUri;
            work.busName = mediaPlayerBusName(ScriptedPlayer::spotify);
            work.uri = url;
            return queuePlayerWork(backend, std::move(work));
        }
        // Spotify is not running: its desktop client handles spotify:
        // addresses, so the opener starts it with this one.
    }

    return runTaskAsync(backend.get(), backend->settings.urlOpenerPath, { url });
}

void queryNowPlayingAsync(const std::string& serviceId, std::function<void(NowPlayingInfo)> callback)
{
    if (scriptedPlayerFor(serviceId) == ScriptedPlayer::none)
    {
        if (callback)
            callback(NowPlayingInfo {});
        return;
    }

    auto backend = currentServiceBackend();
    if (backend == nullptr || backend->dispatch == nullptr)
        return;

    std::uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> lock(backend->nowPlayingLock);
        auto& slot = backend->nowPlaying[serviceId];
        if (slot.running)
        {
            // A newer request replaces any waiting callback, and the replaced one is never called.
            slot.waiting = std::move(callback);
            slot.hasWaiting = true;
            return;
        }
        slot.running = true;
        // Sequences are issued 1, 2, 3 per service id in start order, which the delivery check in
        // startNowPlayingRun relies on.
        sequence = ++slot.lastIssued;
    }
    startNowPlayingRun(std::move(backend), serviceId, std::move(callback), sequence);
}

} // namespace pelmora
