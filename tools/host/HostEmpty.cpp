// Anchors the JUCE modules that this static library carries.
