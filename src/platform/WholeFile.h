#pragma once
#include <string>

namespace kendral::platform {

// The whole content of the file at path into text. When it cannot be read (missing, a
// directory, no permission, a read error) false, and why holds the system's reason
// ("No such file or directory", "Is a directory").
bool ReadWholeFile(const std::string& path, std::string& text, std::string& why);

} // namespace kendral::platform
