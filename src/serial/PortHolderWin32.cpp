// Windows keeps a port for one handle at a time and names no holder.
#include "serial/PortHolder.h"

namespace kendral {

std::optional<PortHolder> FindPortHolder(const std::string&, const PortHolderSearch&) {
    return std::nullopt;
}

std::vector<std::optional<PortHolder>> FindPortHolders(const std::vector<std::string>& devicePaths,
                                                       const PortHolderSearch&) {
    return std::vector<std::optional<PortHolder>>(devicePaths.size());
}

std::vector<std::optional<PortHolder>>
PortHolderFinder::FindAll(const std::vector<std::string>& devicePaths, const PortHolderSearch&) {
    return std::vector<std::optional<PortHolder>>(devicePaths.size());
}

std::optional<PortHolder> PortHolderFinder::Find(const std::string&, const PortHolderSearch&) {
    return std::nullopt;
}

} // namespace kendral
