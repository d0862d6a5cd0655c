#pragma once
#include "download/DownloadRun.h"

// Writes one part of an image package into the device: the UI, DSP or GPS image in
// blocks of 512 bytes, or the sound data in blocks of 1024 (WriteSoundData). One
// complete dialogue from discovery to "END". Before the call the driver has set the
// status label and the progress range, replaced the image sizes by their spans and,
// for the UI image, read its tag and put the package file at the image's start.
WriteResult WriteImage(DownloadRun& run, DownloadPart part);
