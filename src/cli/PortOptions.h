#pragma once
#include "serial/PortLister.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {

// The ports a command searches besides the system's: the settings file's "extra
// ports" key (read only, in the current directory) and the --port options.
class PortOptions {
  public:
    // Takes "--port NAME" or "--port=NAME" at args[i]; advances i past what it took.
    // Returns false when args[i] is not a --port option; sets error for a bad one.
    bool Take(const std::vector<std::string>& args, std::size_t& i, std::string& error);

    // The settings file's extra ports, then those of --port.
    std::vector<std::string> ExtraPorts() const;
    std::shared_ptr<SystemPortLister> MakeLister() const;

  private:
    std::vector<std::string> m_ports;
};

} // namespace cli
