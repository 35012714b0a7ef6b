/*
 * Posts one synthetic media key press or release through XTest, opening a fresh X connection for
 * each call and closing it before returning. Key codes 16, 17 and 18 select play, next and
 * previous; any other code sends nothing. isTrusted only checks that such a connection, with the
 * extension present, can be opened.
 */
#include "XTestMediaKeys.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace pelmora
{

namespace
{
KeySym keySymFor(int keyCode)
{
    // Unknown codes give NoSymbol, which postKey treats as nothing to send.
    switch (keyCode)
    {
        case 16:
            return XF86XK_AudioPlay;
        case 17:
            return XF86XK_AudioNext;
        case 18:
            return XF86XK_AudioPrev;
        default:
            return NoSymbol;
    }
}

/** A display with XTest, or nullptr. */
Display* openXTestDisplay()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (! XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
    {
        XCloseDisplay(display);
        return nullptr;
    }
    return display;
}
} // namespace

bool XTestMediaKeys::isTrusted()
{
    Display* display = openXTestDisplay();
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

void XTestMediaKeys::postKey(int keyCode, bool down)
{
    Display* display = openXTestDisplay();
    if (display == nullptr)
        return;

    const KeySym sym = keySymFor(keyCode);
    // A symbol with no key code on the current keyboard map also yields 0 and is skipped.
    const KeyCode code = sym != NoSymbol ? XKeysymToKeycode(display, sym) : 0;
    if (code != 0)
    {
        XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
        // XSync pushes the fake event to the server before the connection is closed underneath it.
        XSync(display, False);
    }
    XCloseDisplay(display);
}

} // namespace pelmora
