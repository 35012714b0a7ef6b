/*
 * Holds the fixed texts of the bridge's status item and menu, the names given to its two process
 * taps and the tap aggregate device, and the declarations of the functions that build status and
 * log lines around a path, a label, a process count or a failing call's OSStatus.
 */
#pragma once

#include "AudioSystem.h"

#include <string>
#include <string_view>

namespace pelmora
{

inline constexpr const char* kStatusItemTitle = "\xE2\x99\xAB Tesmar AB"; // "♫ Tesmar AB"
inline constexpr const char* kStatusRowPrefix = "Status: ";
inline constexpr const char* kStatusStarting = "Starting...";
inline constexpr const char* kMuteItemTitle = "Mute Reference Direct Output";
inline constexpr const char* kReconnectItemTitle = "Reconnect Audio Tap";
inline constexpr const char* kQuitItemTitle = "Quit Tesmar AB Bridge";
inline constexpr const char* kBridgeStoppedText = "Tesmar AB Bridge stopped";

inline constexpr const char* kDirectTapName = "Tesmar AB Direct Process Tap";
inline constexpr const char* kMixdownTapName = "Tesmar AB Mixdown Process Tap";
inline constexpr const char* kAggregateDeviceName = "Tesmar AB Tap Aggregate";

std::string openFailedLogLine(std::string_view path);
std::string waitingText(std::string_view label);
std::string tappingText(std::string_view label, size_t processCount);
std::string tapDeniedText(OSStatus status);
std::string aggregateFailedText(OSStatus status);
std::string ioProcFailedText(OSStatus status);
std::string deviceStartFailedText(OSStatus status);

} // namespace pelmora
