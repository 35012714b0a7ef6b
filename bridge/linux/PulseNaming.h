#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora::pulse
{

/** One application as its streams describe it. Sandboxed applications report
    their sandbox's own pid (often the same small number for several of them),
    so the pid alone does not tell two applications apart; with the name and
    binary it does. */
struct ProcessKey
{
    int32_t pid = 0;
    std::string applicationName; // application.name
    std::string binary;          // application.process.binary

    auto operator<=>(const ProcessKey&) const = default;
};

/** One playback stream (sink input) of the audio server, as the bridge keeps it. */
struct StreamEntry
{
    uint32_t index = 0;
    int32_t pid = 0;           // application.process.id; 0 = not known
    std::string applicationId; // application.id
    std::string binary;        // application.process.binary
    bool corked = true;
    uint32_t sink = 0;
    std::string applicationName; // application.name

    ProcessKey key() const { return { pid, applicationName, binary }; }
};

/** The streams of one application (same process id, name and binary). */
struct ProcessEntry
{
    int32_t pid = 0;
    std::string bundleId;
    bool runningOutput = false;
    ProcessKey key;
    /** What the application calls itself: application.name, else its binary.
        Never taken from /proc: the pid may belong to another pid namespace. */
    std::string name;
};

/** application.id when present, otherwise application.process.binary. */
std::string bundleIdFor(const std::string& applicationId, const std::string& binary);

/** Groups streams by application (ProcessKey), in the order of each one's
    oldest stream (lowest index). Streams without a process id are left out. An
    application is producing output when any of its streams is not corked; its
    bundle id is the first non-empty one among its streams. */
std::vector<ProcessEntry> groupByProcess(std::vector<StreamEntry> streams);

/** 1-based channel numbers of front-left and front-right in a channel map
    (positions as the audio server numbers them). Falls back to 1 and 2, or 1
    and 1 for a one-channel map, when the map has no such pair. */
struct StereoPair
{
    uint32_t left = 1;
    uint32_t right = 2;
};
StereoPair stereoPairOf(const std::vector<int>& positions);

/** Private sinks are named after the bridge that made them, so a later bridge
    can tell a crashed bridge's sink from a running one's. */
std::string tapSinkName(int32_t ownerPid, uint32_t serial);
/** Owner pid of a tap sink name; -1 when the name is not one of ours. */
int32_t tapSinkOwner(const std::string& sinkName);
/** Sink property holding the owner's start time (clock ticks after boot, as
    /proc/PID/stat gives it), so a reused pid is not taken for the owner. */
constexpr const char* kTapOwnerStartProperty = "tesmar.owner.start";

/** A module argument value in double quotes; quotes and backslashes dropped. */
std::string quotedArgument(const std::string& value);

/** Argument strings of the two modules a capture loads; an owner start time of
    0 is left out. */
std::string nullSinkArguments(const std::string& sinkName, const std::string& description, uint32_t rate,
                              uint32_t channels, const std::string& channelMap, uint64_t ownerStart = 0);
std::string loopbackArguments(const std::string& sourceName, const std::string& sinkName);

} // namespace pelmora::pulse
