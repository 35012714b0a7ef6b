#include "MusicAppControl.h"

#include "MusicAppScripts.h"
#include "ServiceBackend.h"
#include "TextChecks.h"

#include <memory>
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

std::string runNowPlayingScript(ServiceBackend& backend, ScriptedPlayer player)
{
    if (backend.processes == nullptr)
        return {};
    const auto run = backend.processes->runCaptured(backend.settings.scriptRunnerPath,
                                                    { "-e", nowPlayingScript(player) },
                                                    backend.settings.scriptTimeoutMs,
                                                    backend.settings.scriptOutputLimit);
    if (!run.launched || run.timedOut || run.outputTooLong || run.exitStatus != 0 || run.output.empty()
        || !isValidUtf8(run.output))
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
            next = std::move(slot.waiting);
            slot.waiting = nullptr;
            slot.hasWaiting = false;
            sequence = ++slot.lastIssued;
            hasNext = true;
        }
        else
        {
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
    dispatch->toUtility([backend, serviceId, callback = std::move(callback), sequence]() mutable
    {
        const auto info = parseNowPlayingLine(runNowPlayingScript(*backend, scriptedPlayerFor(serviceId)));

        backend->dispatch->toMain([backend, serviceId, callback = std::move(callback), info, sequence]
        {
            bool latest = false;
            {
                std::lock_guard<std::mutex> lock(backend->nowPlayingLock);
                auto& slot = backend->nowPlaying[serviceId];
                latest = sequence > slot.lastDelivered;
                if (latest)
                    slot.lastDelivered = sequence;
            }
            if (latest && callback)
                callback(info);
        });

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
        runScriptAsync(backend.get(), transportScript(player, action));
        return transportFeedback(player, action);
    }

    auto* keys = backend != nullptr ? backend->mediaKeys.get() : nullptr;
    if (keys == nullptr || !keys->isTrusted())
        return kMediaKeyPermissionText;

    const int key = mediaKeyForAction(action);
    keys->postKey(key, true);
    keys->postKey(key, false);
    return mediaKeyFeedback(action);
}

void seekMediaPlayer(const std::string& serviceId, double seconds)
{
    const auto player = scriptedPlayerFor(serviceId);
    if (player == ScriptedPlayer::none)
        return;
    const auto backend = currentServiceBackend();
    runScriptAsync(backend.get(), seekScript(player, seconds));
}

bool openUrlInBackground(const std::string& url)
{
    if (!isOpenableAddress(url))
        return false;

    const auto backend = currentServiceBackend();
    if (backend == nullptr)
        return false;

    if (isScriptSafeSpotifyUri(url))
        return runTaskAsync(backend.get(), backend->settings.scriptRunnerPath, { "-e", playTrackScript(url) });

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
            slot.waiting = std::move(callback);
            slot.hasWaiting = true;
            return;
        }
        slot.running = true;
        sequence = ++slot.lastIssued;
    }
    startNowPlayingRun(std::move(backend), serviceId, std::move(callback), sequence);
}

} // namespace pelmora
