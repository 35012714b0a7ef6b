#include "ChosenSource.h"

#include "BridgeProtocol.h"
#include "SourceRules.h"

#include <atomic>

namespace pelmora
{

ChosenSource chosenSourceFrom(uint32_t seqBefore, std::string_view rawFilter, uint32_t seqAfter)
{
    ChosenSource chosen;
    chosen.sel = std::string(rawFilter);
    if (chosen.sel.empty())
        chosen.sel = "tidal";
    chosen.low = asciiLower(chosen.sel);
    chosen.label = sourceLabel(chosen.low, chosen.sel);
    chosen.commandSeq = seqBefore;
    chosen.settled = seqBefore == seqAfter;
    return chosen;
}

ChosenSource readChosenSource(const SharedAudioBridge& file)
{
    // The plug-in writes the id and then bumps the counter: a counter that
    // moves while we copy means the copy may be half old, half new.
    const auto before = loadField(file.commandSeq, std::memory_order_acquire);
    const auto raw = readTextField(file.targetFilter, kTargetFilterBytes);
    std::atomic_thread_fence(std::memory_order_acquire);
    const auto after = loadField(file.commandSeq, std::memory_order_relaxed);
    return chosenSourceFrom(before, raw, after);
}

} // namespace pelmora
