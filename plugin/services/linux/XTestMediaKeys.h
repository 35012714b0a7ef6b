#pragma once

#include "../MediaKeys.h"

namespace pelmora
{

/** Media keys as XF86AudioPlay/Next/Prev through the XTest extension. The
    process counts as trusted when an X display with XTest can be opened. Each
    call uses a short-lived connection of its own, so a display that goes away
    later cannot take the host down with it. */
class XTestMediaKeys final : public MediaKeys
{
public:
    bool isTrusted() override;
    void postKey(int keyCode, bool down) override;
};

} // namespace pelmora
