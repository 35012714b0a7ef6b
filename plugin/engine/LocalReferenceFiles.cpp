// Dropped or chosen reference files: append, play, and switch B to File.
#include "PluginProcessor.h"

int PelmoraAudioProcessor::loadLocalReferenceFiles(const juce::Array<juce::File>& files, bool)
{
    const int n = filePlayer.loadFiles(files, false, true);
    if (n > 0)
    {
        if (auto* p = apvts.getParameter(pelmora::ParamIds::refInputMode))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost(1.0f);
            p->endChangeGesture();
        }
    }
    return n;
}
