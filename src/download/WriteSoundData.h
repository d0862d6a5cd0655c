#pragma once
#include "download/DownloadRun.h"

// The sound data write: whole blocks of 1024 bytes, descrambled as they are read from
// the package file, each with its checksum. m_soundSize already counts the 7 bytes of
// the sound trailer. The port is left open after the "END" exchange.
WriteResult WriteSoundData(DownloadRun& run);
