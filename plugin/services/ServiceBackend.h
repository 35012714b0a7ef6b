#pragma once

#include "Dispatch.h"
#include "HttpTransport.h"
#include "MediaKeys.h"
#include "MediaPlayerBus.h"
#include "NowPlayingInfo.h"
#include "ProcessRunner.h"
#include "ServiceSettings.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pelmora
{

/** Everything the streaming-app control functions reach outside the process:
    the platform layers and their settings. One backend is current at a time;
    the plug-in installs the real one (ServiceRuntime), tests install fakes. */
struct ServiceBackend
{
    std::shared_ptr<Dispatch> dispatch;
    std::shared_ptr<ProcessRunner> processes;
    std::shared_ptr<MediaKeys> mediaKeys;
    std::shared_ptr<HttpTransport> http;
    std::shared_ptr<MediaPlayerBus> players;
    ServiceSettings settings;

    /** Per-service bookkeeping of the now-playing query: one run at a time,
        the newest waiting request replaces an older one. */
    struct NowPlayingSlot
    {
        bool running = false;
        bool hasWaiting = false;
        std::function<void(NowPlayingInfo)> waiting;
        std::uint64_t lastIssued = 0;
        std::uint64_t lastDelivered = 0;
    };
    std::mutex nowPlayingLock;
    std::map<std::string, NowPlayingSlot> nowPlaying;

    /** Commands for the media players on the bus run one after another on one
        utility job, so a player that hangs holds one worker and not all of
        them. A seek replaces a seek still waiting for the same player; past
        kMaxWaitingPlayerWork the oldest waiting request is dropped. */
    struct PlayerWork
    {
        enum class Kind
        {
            command,
            seek,
            openUri,
            mediaKey // the command goes to the player a media key would reach
        };
        Kind kind = Kind::command;
        std::string busName;
        MediaPlayerCommand command = MediaPlayerCommand::playPause;
        double seconds = 0.0;
        std::string uri;
    };
    static constexpr std::size_t kMaxWaitingPlayerWork = 16;
    std::mutex playerLock;
    bool playerWorkRunning = false;
    std::deque<PlayerWork> playerWork;
    std::string lastSeenPlaying; // bus name of the player last seen Playing
};

std::shared_ptr<ServiceBackend> currentServiceBackend();

/** Makes the backend current and returns the previous one. */
std::shared_ptr<ServiceBackend> installServiceBackend(std::shared_ptr<ServiceBackend> backend);

} // namespace pelmora
