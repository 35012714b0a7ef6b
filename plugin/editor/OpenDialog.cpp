/*
 * Implements the dialog with the framework's own chooser: each open call discards the previous
 * chooser before making a new one, and hands the chooser's result list straight to the caller's
 * completion. A missing completion drops the result.
 */
#include "OpenDialog.h"

namespace pelmora
{

void JuceOpenDialog::open(const juce::String& title, const juce::File& initialFolder, const juce::String& patterns,
                          int flags, Completion done)
{
    // Destroying the previous chooser closes its window before the new one opens.
    chooser.reset();
    chooser = std::make_unique<juce::FileChooser>(title, initialFolder, patterns, false);
    chooser->launchAsync(flags,
                         [done = std::move(done)](const juce::FileChooser& fc)
                         {
                             if (done)
                                 done(fc.getResults());
                         });
}

juce::File initialOpenFolder(const juce::File& musicFolder, const juce::File& homeFolder)
{
    // Only the music folder is tested; the home folder is returned unchecked.
    return musicFolder.isDirectory() ? musicFolder : homeFolder;
}

} // namespace pelmora
