/*
 * Turns one text line into calls on a DeviceControl and a one-line reply. The line is cut into a
 * verb and up to three further words, and each branch asks for its exact argument count, so a
 * known verb with too few or too many words ends in the same error as an unknown one.
 */
#include "ControlCommand.h"

#include "StateFile.h"

#include <sstream>
#include <stdexcept>

namespace kendral::devsim {

ControlResult ApplyControlLine(DeviceControl& device, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string a;
    std::string b;
    in >> a >> b;
    std::string extra;
    in >> extra;
    // The third word is read just to be counted: "set ui 5 6" gives 3, not 2, and is refused.
    auto arity = [&](int n) {
        const int given = !a.empty() + !b.empty() + !extra.empty();
        return given == n;
    };

    if (verb.empty() || verb[0] == '#') {
        return {"", false};
    }
    if ((verb == "quit" || verb == "exit") && arity(0)) {
        return {"ok", true};
    }
    if (verb == "unplug" && arity(0)) {
        device.Unplug();
        return {"ok"};
    }
    if (verb == "plug" && arity(0)) {
        device.PlugIn();
        return {"ok"};
    }
    if (verb == "hangup" && arity(0)) {
        device.HangUp();
        return {"ok"};
    }
    if (verb == "state" && arity(0)) {
        std::string s = FormatState(device.State());
        for (char& c : s) {
            if (c == '\n') {
                c = ' ';
            }
        }
        // Line ends have become spaces by now, and the last character is cut so the reply does not
        // end in one.
        return {s.substr(0, s.size() - 1)};
    }
    if (verb == "set" && arity(2)) {
        // The change is made on a copy, so a bad key or value leaves the device as it was.
        DeviceState s = device.State();
        std::string error;
        if (!SetStateValue(s, a, b, error)) {
            return {"error: " + error};
        }
        device.SetState(s);
        return {"ok"};
    }
    if (verb == "after" && arity(2)) {
        if (a != "ui" && a != "dsp" && a != "gps" && a != "sound") {
            return {"error: after takes ui, dsp, gps or sound"};
        }
        // A scratch state checks the value by the rules of "set" before anything reaches the
        // device; "-" skips the check and passes -1, which clears the rule. Base 0 lets stoi read
        // prefixes, so "0x10" gives 16.
        DeviceState probe;
        std::string error;
        const std::string key = a;
        if (b != "-" && !SetStateValue(probe, key, b, error)) {
            return {"error: " + error};
        }
        device.SetVersionOnWrite(a, b == "-" ? -1 : std::stoi(b, nullptr, 0));
        return {"ok"};
    }
    if (verb == "fault" && arity(1)) {
        try {
            device.AddFault(a);
        } catch (const std::invalid_argument& e) {
            return {std::string("error: ") + e.what()};
        }
        return {"ok"};
    }
    if (verb == "clear-faults" && arity(0)) {
        device.ClearFaults();
        return {"ok"};
    }
    if (verb == "served" && arity(1)) {
        return {std::to_string(device.Served(a))};
    }
    return {"error: unknown command '" + line +
            "' (unplug, plug, set KEY VALUE, after PART VERSION, fault RULE, clear-faults, "
            "state, served COMMAND, hangup, quit)"};
}

} // namespace kendral::devsim
