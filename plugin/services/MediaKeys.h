#pragma once

namespace pelmora
{

/** The system's media keys. Key codes: 16 play/pause, 17 next, 18 previous. */
class MediaKeys
{
public:
    virtual ~MediaKeys() = default;

    /** Whether this process may post key events. */
    virtual bool isTrusted() = 0;

    virtual void postKey(int keyCode, bool down) = 0;
};

} // namespace pelmora
