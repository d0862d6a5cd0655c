#pragma once
#include "DeviceState.h"

#include <string>

namespace kendral::devsim {

// The device's state as text: one KEY=VALUE a line, '#' starts a comment, blank lines
// are ignored. Keys: model (0..63), ui, dsp, gps (0..1023), db (0..4294967295, the DB
// stamp) and sound (0..255).

// Sets one value; false with a reason in `error` for an unknown key or a bad value.
bool SetStateValue(DeviceState& state, const std::string& key, const std::string& value,
                   std::string& error);

// Reads a state file over `base`. Throws std::runtime_error naming the file and line.
DeviceState LoadStateFile(const std::string& path, DeviceState base = {});

// The state in the file's format, one key a line.
std::string FormatState(const DeviceState& state);

} // namespace kendral::devsim
