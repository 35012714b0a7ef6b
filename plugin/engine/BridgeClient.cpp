// The plug-in's side of the bridge file: source choice, mute flag, status.
#include "BridgeProtocol.h"
#include "MusicAppControl.h"
#include "PluginProcessor.h"

namespace
{
const char* const kTextUnavailable = "Shared memory unavailable";
const char* const kTextNotRunning = "Tesmar AB Bridge not running - click Launch Bridge";

juce::String fromUtf8(const std::string& s)
{
    // The protocol helpers hand back valid UTF-8 only.
    return juce::String::fromUTF8(s.data(), static_cast<int>(s.size()));
}

/** The mapped record when it is usable: mapped and still carrying our header. */
pelmora::SharedAudioBridge* usable(pelmora::SharedAudioBridge* b) noexcept
{
    // Every reader and writer below goes through this, so a mapped region whose header does not
    // match counts as no bridge at all.
    return b != nullptr && pelmora::hasValidHeader(*b) ? b : nullptr;
}
} // namespace

void PelmoraAudioProcessor::openBridgeIfNeeded()
{
    // Only the first successful open stores the pointer; a failed openOrCreate leaves it null, so
    // the next call tries again.
    if (bridge.load(std::memory_order_acquire) == nullptr && bridgeHandle.openOrCreate())
    {
        bridge.store(bridgeHandle.data(), std::memory_order_release);
        // The mute state goes out as soon as the region is mapped.
        syncMuteToBridge();
    }
}

void PelmoraAudioProcessor::syncMuteToBridge()
{
    auto* b = usable(bridge.load(std::memory_order_acquire));
    if (b == nullptr)
        return;
    const bool m = muteSourceValue->load(std::memory_order_relaxed) > 0.5f;
    // Compare the raw field, so a value other than 0 or 1 is put right too.
    if (pelmora::loadField(b->muteDirect) != (m ? 1u : 0u) || lastSentMute != m)
    {
        // A write also happens when the field already matches but lastSentMute differs, which
        // keeps lastSentMute in step with the region.
        pelmora::writeMuteDirect(*b, m);
        lastSentMute = m;
    }
}

void PelmoraAudioProcessor::setTargetFilter(const juce::String& id)
{
    const auto t = id.trim();
    // An empty or blank id falls back to "tidal".
    targetFilter = t.isEmpty() ? juce::String("tidal") : t;
    // Opening first lets a filter chosen before any status poll still reach the region.
    openBridgeIfNeeded();
    if (auto* b = usable(bridge.load(std::memory_order_acquire)))
        pelmora::writeTargetFilter(*b, targetFilter.toStdString());
}

PelmoraAudioProcessor::BridgeStatusSnapshot PelmoraAudioProcessor::getBridgeStatusSnapshot()
{
    // Each poll opens the bridge if needed and re-sends the mute state, so a region that becomes
    // available later, or a mute field changed in it, is handled on the next poll.
    openBridgeIfNeeded();
    syncMuteToBridge();

    BridgeStatusSnapshot s;
    s.referenceHasSignal = referenceActive;
    auto* b = usable(bridge.load(std::memory_order_acquire));
    s.sharedMemoryOk = b != nullptr;
    if (b == nullptr)
    {
        s.statusText = kTextUnavailable;
        return s;
    }

    const auto view = pelmora::readBridgeState(*b, pelmora::wallClockMs());
    s.bridgeAlive = view.alive;
    s.streamActive = view.streamActive;
    s.sampleRate = view.sampleRate;
    s.tappedProcessCount = view.tappedProcessCount;
    s.lastError = view.lastError;
    s.targetFilter = fromUtf8(view.targetFilter).trim();

    if (view.alive)
    {
        s.statusText = fromUtf8(view.statusText).trim();
        pelmora::BridgeAppEntry entries[pelmora::kMaxApps];
        // The app list is read only while the bridge is alive; otherwise apps stays empty and the
        // status is the fixed prompt.
        const int n = pelmora::readAppList(*b, entries);
        s.apps.assign(entries, entries + n);
    }
    else
    {
        s.statusText = kTextNotRunning;
    }
    return s;
}

juce::String PelmoraAudioProcessor::triggerStreamTransport(int command)
{
    // Unlike the filter written to the bridge, the id sent here is also lowercased.
    const auto id = targetFilter.trim().toLowerCase().toStdString();
    return juce::String::fromUTF8(pelmora::sendBackgroundTransport(id, command).c_str());
}
