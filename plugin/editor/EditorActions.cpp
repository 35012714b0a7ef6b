// What the controls do when operated, and the open dialog for local files.
#include "PluginEditor.h"

void PelmoraAudioProcessorEditor::sourceChanged() {}
void PelmoraAudioProcessorEditor::listClicked() {}
void PelmoraAudioProcessorEditor::bridgeClicked() {}
void PelmoraAudioProcessorEditor::infoClicked() {}
void PelmoraAudioProcessorEditor::overlayClosed() {}
void PelmoraAudioProcessorEditor::spectrumModeClicked() {}
void PelmoraAudioProcessorEditor::octaveClicked() {}
void PelmoraAudioProcessorEditor::bandClicked(int) {}
void PelmoraAudioProcessorEditor::trimResetClicked() {}
void PelmoraAudioProcessorEditor::matchClicked() {}
void PelmoraAudioProcessorEditor::monitorClicked(int) {}
void PelmoraAudioProcessorEditor::dimClicked() {}
void PelmoraAudioProcessorEditor::safeClicked() {}
void PelmoraAudioProcessorEditor::liveClicked() {}
void PelmoraAudioProcessorEditor::loopClicked() {}
void PelmoraAudioProcessorEditor::loopInClicked() {}
void PelmoraAudioProcessorEditor::loopOutClicked() {}
void PelmoraAudioProcessorEditor::loopClearClicked() {}
void PelmoraAudioProcessorEditor::prevClicked() {}
void PelmoraAudioProcessorEditor::playClicked() {}
void PelmoraAudioProcessorEditor::nextClicked() {}
void PelmoraAudioProcessorEditor::loadClicked() {}
void PelmoraAudioProcessorEditor::deleteClicked() {}

void PelmoraAudioProcessorEditor::openLocalFileChooser() {}
