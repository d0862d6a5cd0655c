#pragma once
// What the console says of a device search: the ports, why nothing answered, the
// ports named that do not exist, a device on several ports.
#include "station/DeviceSearch.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace kendral::cli {

using kendral::station::FindDevices;
using kendral::station::FindTheDevice;

// What a port is, in one line: "pts/4 (pseudo-terminal)", "ttyUSB0 (USB 0403:6001
// FTDI FT232R USB UART, serial A9K2)". Read from the system without opening the port.
std::string PortSummary(const std::string& name);
// The same as JSON: {"name", "kind", "vendor_id", "product_id", "serial"}.
nlohmann::json PortSummaryJson(const std::string& name);

// Why the device did not answer, port by port.
struct NoAnswer {
    std::string port;
    std::string code;   // "no_such_port", "no_permission", "busy", "nothing_answered", ...
    std::string reason; // in words a user can act on
};
// For each port: why it cannot be opened (no permission, held by another program, ...)
// or that nothing answered on it; announcedOn, when set, is the port where the device
// announced itself and then did not answer the queries.
std::vector<NoAnswer> WhyNoAnswer(const std::vector<std::string>& ports,
                                  const std::string& announcedOn);
// "the device did not answer:" and one line per port; a hint when no port was searched.
void PrintNoAnswer(std::ostream& out, const std::vector<NoAnswer>& reasons);
// [{"name", "reason": code, "message": words}, ...]
nlohmann::json NoAnswerJson(const std::vector<NoAnswer>& reasons);

// What a command does with a port named that does not exist: a command that ends
// leaves it out; one that watches (watch, station) takes it when it appears.
enum class MissingPort { kLeftOut, kWatchedFor };
// The ports named (--port, KENDRAL_PORT) that do not exist, said before anything else,
// one line each on `out`: "kendral-cli: no such port: /dev/pts/9 does not exist; it is
// left out", or "... does not exist yet; it is watched for".
void PrintMissingPorts(std::ostream& out, const std::vector<std::string>& missing,
                       MissingPort fate = MissingPort::kLeftOut);

// The device answered on more than one of the ports searched and none was chosen:
// what `versions` and `download` say before they end with kExitSeveralDevices. `verb`
// is what the command would do ("read", "write").
void PrintSeveralDevices(std::ostream& out, const std::string& command, const std::string& verb,
                         const std::vector<std::string>& found);
// The ports where the device answered, each as PortSummaryJson.
nlohmann::json AnsweredJson(const std::vector<std::string>& found);
// The error object of that case: {"code": "several_devices", "message"}.
nlohmann::json SeveralDevicesError(const std::string& verb);

} // namespace kendral::cli
