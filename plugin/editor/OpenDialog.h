#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace pelmora
{

/** The asynchronous open dialog the editor shows for local reference files.
    Tests answer it through a fake. */
class OpenDialog
{
public:
    using Completion = std::function<void(const juce::Array<juce::File>&)>;

    virtual ~OpenDialog() = default;

    /** Shows the dialog and returns at once. On the message thread, `done`
        later receives the chosen files, or an empty list when the user
        cancelled. A new call replaces a dialog that is still open; destroying
        the object closes it without calling `done`. */
    virtual void open(const juce::String& title, const juce::File& initialFolder, const juce::String& patterns,
                      int flags, Completion done) = 0;
};

/** juce::FileChooser with the framework's own dialog window. The desktop
    helpers it would otherwise run hand back the chosen paths joined by ':' or a
    line break, so a name holding one of those would come back split. */
class JuceOpenDialog final : public OpenDialog
{
public:
    void open(const juce::String& title, const juce::File& initialFolder, const juce::String& patterns, int flags,
              Completion done) override;

private:
    std::unique_ptr<juce::FileChooser> chooser;
};

/** The dialog's first folder: the user's music folder when it exists, else the home folder. */
juce::File initialOpenFolder(const juce::File& musicFolder, const juce::File& homeFolder);

} // namespace pelmora
