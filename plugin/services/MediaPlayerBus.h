#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelmora
{

/** The Player properties of one desktop media player as it sent them. A field
    the player left out, or sent with a type that cannot mean it, is empty. */
struct MediaPlayerProperties
{
    std::optional<std::string> playbackStatus; // "Playing", "Paused", "Stopped"
    bool hasMetadata = false;
    std::optional<std::string> trackId; // object path, or whatever text the player sent
    std::optional<std::string> title;
    std::optional<std::vector<std::string>> artists;
    std::optional<std::int64_t> lengthMicros;
    std::optional<std::int64_t> positionMicros;
};

enum class MediaPlayerCommand
{
    previous,
    next,
    playPause
};

/** One private connection to the session bus, used by one piece of work on one
    thread. Every call gives up after the bus's call timeout. */
class MediaPlayerBusSession
{
public:
    virtual ~MediaPlayerBusSession() = default;

    /** Bus names of the media players present, sorted. */
    virtual std::vector<std::string> listPlayers() = 0;

    /** Whether someone owns the bus name now. The bus answers, never a player. */
    virtual bool hasOwner(const std::string& busName) = 0;

    /** The player's properties, or nothing when it did not answer in time. */
    virtual std::optional<MediaPlayerProperties> readPlayer(const std::string& busName) = 0;

    virtual bool command(const std::string& busName, MediaPlayerCommand command) = 0;
    virtual bool setPosition(const std::string& busName, const std::string& trackId, std::int64_t micros) = 0;
    virtual bool seekBy(const std::string& busName, std::int64_t offsetMicros) = 0;
    virtual bool openUri(const std::string& busName, const std::string& uri) = 0;
};

/** The desktop's media players on the session bus (MPRIS). */
class MediaPlayerBus
{
public:
    virtual ~MediaPlayerBus() = default;

    /** Whether a session bus is known; connects to nothing. */
    virtual bool isAvailable() = 0;

    /** A new private connection, or nullptr (no bus, no answer in time, shut down). */
    virtual std::unique_ptr<MediaPlayerBusSession> connect() = 0;

    /** Cancels every call in flight and refuses new connections. */
    virtual void shutdown() = 0;
};

} // namespace pelmora
