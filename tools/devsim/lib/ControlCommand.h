#pragma once
#include "DeviceControl.h"

#include <string>

namespace kendral::devsim {

// One control line (the program's standard input) applied to a running device:
//   unplug | plug | set KEY VALUE | after PART VERSION | fault RULE | clear-faults |
//   state | served COMMAND | hangup | quit
struct ControlResult {
    std::string reply; // "ok", a value, or "error: ..."
    bool quit = false;
};

ControlResult ApplyControlLine(DeviceControl& device, const std::string& line);

} // namespace kendral::devsim
