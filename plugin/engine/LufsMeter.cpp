#include "LufsMeter.h"

namespace pelmora
{

void LufsMeter::prepare(double)
{
    livePeakL = livePeakR = 0.0f;
    shortTermLufs = -70.0f;
    windowPeakDb = -70.0f;
    plrDb = 0.0f;
    peakHoldL = 0.0f;
    peakHoldR = 0.0f;
}

void LufsMeter::processSample(float, float) noexcept {}

} // namespace pelmora
