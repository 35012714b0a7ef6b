// Temporary until the control actions land.
#include "PluginEditor.h"
#include "DropRules.h"

void PelmoraAudioProcessorEditor::loadChosenFiles(const juce::Array<juce::File>& files)
{
    if (files.isEmpty())
        return;
    const int n = processorRef.loadLocalReferenceFiles(files, false);
    // Nothing changes unless at least one file loaded; then the editor enters file mode, selects
    // combo item 6 and shows a status for 80 ticks.
    if (n <= 0)
        return;
    localFileMode = true;
    sourceCombo.setSelectedId(6, juce::dontSendNotification);
    updateModeVisibility();
    statusMessage = pelmora::drop::loadedFilesStatus(n);
    statusTicks = 80;
}
