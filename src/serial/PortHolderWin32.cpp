// Windows keeps a port for one handle at a time and names no holder.
#include "serial/PortHolder.h"

namespace kendral {

std::optional<PortHolder> FindPortHolder(const std::string&, const PortHolderSearch&) {
    return std::nullopt;
}

std::optional<PortHolder> PortHolderFinder::Find(const std::string&, const PortHolderSearch&) {
    return std::nullopt;
}

} // namespace kendral
