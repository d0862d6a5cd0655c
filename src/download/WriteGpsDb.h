#pragma once
#include "download/DownloadRun.h"

// The last step of a download: decides whether the device may and should receive the
// package's GPS database (by its model code, the DB kind, the stamps and "Recovery
// Mode") and writes it: "DBW", the DB control word, the stamp and the packet count
// agreed, the erase ("CLR"), then 128-byte descrambled packets with their checksums,
// and "END". Called only when m_dbLength is not 0. Reports through the run's outcome
// and message flags; the port is left open for the driver's end step.
void WriteGpsDb(DownloadRun& run);
