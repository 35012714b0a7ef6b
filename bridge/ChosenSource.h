#pragma once

#include "SharedAudioBridge.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora
{

/** The source the plug-in chose, as one poll reads it. */
struct ChosenSource
{
    std::string sel;   // the id as read; "tidal" when empty
    std::string low;   // sel lower-cased (ASCII)
    std::string label; // for status texts
    uint32_t commandSeq = 0;
    bool settled = false; // commandSeq did not move while the id was copied
};

/** Builds the choice from commandSeq read before the copy, the copied id
    (valid UTF-8) and commandSeq read after it. */
ChosenSource chosenSourceFrom(uint32_t seqBefore, std::string_view rawFilter, uint32_t seqAfter);

/** Reads commandSeq, targetFilter and commandSeq again from the file. */
ChosenSource readChosenSource(const SharedAudioBridge& file);

} // namespace pelmora
