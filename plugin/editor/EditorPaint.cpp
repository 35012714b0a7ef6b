// Custom drawing of the window: header, meter cells, spectrum, goniometer, level row, wave bar, playlist, footer.
#include "PluginEditor.h"

#include "EditorPalette.h"

using namespace pelmora::editor;

void PelmoraAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(kPaperBg);
}

void PelmoraAudioProcessorEditor::paintOverChildren(juce::Graphics&) {}

void PelmoraAudioProcessorEditor::paintSpectrum(juce::Graphics&) {}

void PelmoraAudioProcessorEditor::paintRamHistoryBar(juce::Graphics&, const juce::Rectangle<int>&) {}
