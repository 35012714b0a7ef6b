// Mouse on the drawn surface (link, wave bar, playlist, meter cells) and dropping audio files on the window.
#include "PluginEditor.h"

void PelmoraAudioProcessorEditor::mouseMove(const juce::MouseEvent&) {}
void PelmoraAudioProcessorEditor::mouseExit(const juce::MouseEvent&) {}
void PelmoraAudioProcessorEditor::mouseDown(const juce::MouseEvent&) {}
void PelmoraAudioProcessorEditor::mouseDrag(const juce::MouseEvent&) {}
void PelmoraAudioProcessorEditor::mouseUp(const juce::MouseEvent&) {}
void PelmoraAudioProcessorEditor::mouseDoubleClick(const juce::MouseEvent&) {}
void PelmoraAudioProcessorEditor::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) {}

bool PelmoraAudioProcessorEditor::isInterestedInFileDrag(const juce::StringArray&)
{
    return false;
}

void PelmoraAudioProcessorEditor::fileDragEnter(const juce::StringArray&, int, int) {}
void PelmoraAudioProcessorEditor::fileDragExit(const juce::StringArray&) {}
void PelmoraAudioProcessorEditor::filesDropped(const juce::StringArray&, int, int) {}

void PelmoraAudioProcessorEditor::setFreezeLoop(bool) {}
