#include "MusicAppControl.h"

namespace pelmora
{

std::string sendBackgroundTransport(const std::string&, int) { return {}; }

} // namespace pelmora
