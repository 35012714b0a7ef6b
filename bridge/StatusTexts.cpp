/*
 * Builds the status and log strings shown to the user; the error texts embed the OSStatus in
 * decimal.
 */
#include "StatusTexts.h"

namespace pelmora
{
namespace
{

// withStatus("IOProc failed ", -50, "") yields "IOProc failed (OSStatus -50)", with the prefix
// supplying the space before the parenthesis.
std::string withStatus(std::string_view prefix, OSStatus status, std::string_view suffix)
{
    std::string text(prefix);
    text += "(OSStatus ";
    text += std::to_string(status);
    text += ")";
    text += suffix;
    return text;
}

} // namespace

std::string openFailedLogLine(std::string_view path)
{
    return "Tesmar AB Bridge: Failed to open shared memory at " + std::string(path);
}

std::string waitingText(std::string_view label) { return "Waiting for " + std::string(label) + " (press Play)"; }

std::string tappingText(std::string_view label, size_t processCount)
{
    // A label of "TIDAL" with 2 processes gives "Tapping TIDAL (2 proc)".
    return "Tapping " + std::string(label) + " (" + std::to_string(processCount) + " proc)";
}

std::string tapDeniedText(OSStatus status)
{
    return withStatus("Tap denied/error ", status, " \xE2\x80\x94 check System Audio permission");
}

std::string aggregateFailedText(OSStatus status) { return withStatus("Aggregate device failed ", status, ""); }
std::string ioProcFailedText(OSStatus status) { return withStatus("IOProc failed ", status, ""); }
std::string deviceStartFailedText(OSStatus status) { return withStatus("AudioDeviceStart failed ", status, ""); }

} // namespace pelmora
