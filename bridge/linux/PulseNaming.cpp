/*
 * Pure helpers that the audio-server client uses on its stream and sink data. One turns stream
 * records into one entry per application, and another picks the front stereo pair out of a channel
 * map. Others name private tap sinks so the owning bridge's pid can be read back, and build the
 * argument strings of the two modules a capture loads. tapSinkName and tapSinkOwner are inverses:
 * pid 1234 with serial 7 gives a name that parses back to 1234. No state is kept; every function
 * works only on its arguments.
 */
#include "PulseNaming.h"

#include <algorithm>
#include <charconv>

namespace pelmora::pulse
{

namespace
{
// Shared by tapSinkName and tapSinkOwner, so sinks named with any other prefix are never taken for
// taps.
constexpr const char* kTapSinkPrefix = "tesmar_ab_tap.";

// Channel positions of the audio server's channel maps.
constexpr int kFrontLeft = 1;
constexpr int kFrontRight = 2;
} // namespace

std::string bundleIdFor(const std::string& applicationId, const std::string& binary)
{
    return applicationId.empty() ? binary : applicationId;
}

std::vector<ProcessEntry> groupByProcess(std::vector<StreamEntry> streams)
{
    // Entries are appended the first time their key is seen, so sorting by index first orders
    // applications by their oldest stream.
    std::sort(streams.begin(), streams.end(),
              [](const StreamEntry& a, const StreamEntry& b) { return a.index < b.index; });

    std::vector<ProcessEntry> processes;
    for (const auto& s : streams)
    {
        // Streams with an unknown (0) or negative pid never form an entry.
        if (s.pid <= 0)
            continue;
        const auto key = s.key();
        // A linear search keeps first-seen order; a keyed map would reorder the entries by key.
        auto it = std::find_if(processes.begin(), processes.end(), [&](const ProcessEntry& p) { return p.key == key; });
        if (it == processes.end())
        {
            // Follows ProcessEntry's field order: pid, empty bundle id, not yet producing output,
            // key, then the application name or, when that is empty, the binary.
            processes.push_back(
                { s.pid, {}, false, key, key.applicationName.empty() ? key.binary : key.applicationName });
            it = processes.end() - 1;
        }
        // Later streams fill the bundle id only while it is still empty, so the first non-empty
        // one wins.
        if (it->bundleId.empty())
            it->bundleId = bundleIdFor(s.applicationId, s.binary);
        // One uncorked stream is enough to mark the whole application as producing output.
        it->runningOutput = it->runningOutput || ! s.corked;
    }
    return processes;
}

StereoPair stereoPairOf(const std::vector<int>& positions)
{
    const auto find = [&](int position) -> int
    {
        const auto it = std::find(positions.begin(), positions.end(), position);
        return it == positions.end() ? -1 : static_cast<int>(it - positions.begin());
    };
    // Indices are turned 1-based. Example: positions {2, 1} (right first) give l = 1 and r = 0, so
    // the result is left 2, right 1.
    const int l = find(kFrontLeft);
    const int r = find(kFrontRight);
    if (l >= 0 && r >= 0)
        return { static_cast<uint32_t>(l + 1), static_cast<uint32_t>(r + 1) };
    // A mono map sends its one channel to both sides; any other map without a front pair falls
    // back to channels 1 and 2.
    if (positions.size() == 1)
        return { 1, 1 };
    return { 1, 2 };
}

std::string tapSinkName(int32_t ownerPid, uint32_t serial)
{
    return kTapSinkPrefix + std::to_string(ownerPid) + "." + std::to_string(serial);
}

int32_t tapSinkOwner(const std::string& sinkName)
{
    const std::string prefix = kTapSinkPrefix;
    // A name shorter than the prefix compares unequal, so it returns -1 as well.
    if (sinkName.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const char* first = sinkName.data() + prefix.size();
    const char* last = sinkName.data() + sinkName.size();
    int32_t pid = -1;
    // from_chars stops at the first non-digit. A trailing "1234.7" gives 1234, "12x" is rejected
    // by the check below, and a value out of range sets ec and is rejected too.
    const auto [end, ec] = std::from_chars(first, last, pid);
    if (ec != std::errc() || end == first || pid <= 0 || (end != last && *end != '.'))
        return -1;
    return pid;
}

std::string quotedArgument(const std::string& value)
{
    // Characters that could end or escape the quoting are removed, not escaped: a"b becomes "ab".
    std::string out = "\"";
    for (char c : value)
        if (c != '"' && c != '\'' && c != '\\')
            out += c;
    return out + "\"";
}

std::string nullSinkArguments(const std::string& sinkName, const std::string& description, uint32_t rate,
                              uint32_t channels, const std::string& channelMap, uint64_t ownerStart)
{
    // The description is a property list inside the argument, hence the inner single quotes.
    std::string desc;
    // Same filtering as quotedArgument, because the description sits inside both double and single
    // quotes.
    for (char c : description)
        if (c != '"' && c != '\'' && c != '\\')
            desc += c;
    // Unlike the loopback's arguments, sinkName and channelMap go in without quoting. The owner
    // start property joins the same double-quoted property list only when it is nonzero.
    return "sink_name=" + sinkName + " format=float32le rate=" + std::to_string(rate) + " channels="
           + std::to_string(channels) + " channel_map=" + channelMap + " sink_properties=\"device.description='" + desc
           + "'" + (ownerStart != 0 ? std::string(" ") + kTapOwnerStartProperty + "=" + std::to_string(ownerStart) : "")
           + "\"";
}

std::string loopbackArguments(const std::string& sourceName, const std::string& sinkName)
{
    // A short loopback latency keeps the unmuted application in step with what it shows.
    return "source=" + quotedArgument(sourceName) + " sink=" + quotedArgument(sinkName)
           + " latency_msec=20 source_dont_move=true sink_dont_move=true remix=false";
}

} // namespace pelmora::pulse
