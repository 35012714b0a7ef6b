#pragma once

#include <juce_core/juce_core.h>

namespace pelmora::test
{

/** A fresh folder in the temporary directory, removed with all it holds. */
struct ScratchFolder
{
    explicit ScratchFolder(const juce::String& prefix)
        : root(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile(prefix + juce::Uuid().toString())) // unique across parallel test processes
    {
        root.createDirectory();
    }
    ~ScratchFolder() { root.deleteRecursively(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    juce::File root;
};

} // namespace pelmora::test
