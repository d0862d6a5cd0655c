/*
 * Holds the fixed strings a download run puts on screen, the short ones for the status label and
 * the longer ones for message boxes.
 */
#pragma once

// The texts the download shows: the status label and its message boxes.
namespace kendral::download::text {

inline constexpr const char* kStatusUi = "UI";
inline constexpr const char* kStatusDsp = "DSP";
inline constexpr const char* kStatusGps = "GPS";
inline constexpr const char* kStatusSound = "Sound data";
inline constexpr const char* kStatusGpsDb = "GPS DB";

inline constexpr const char* kFileOpenFailed = "File open failed!";
inline constexpr const char* kVersionReadFailed = "Version read failed, download canceled !";
// Serves two cases: the model check that ends a run before the package is opened, and a mismatch
// the run recorded while writing.
inline constexpr const char* kNotCorrectModel = "Not correct model, Download failed !";
inline constexpr const char* kFileIncorrect = "File incorrect!";
inline constexpr const char* kNoGps = "Lumo is No GPS, can't download.";
// The end step picks this for a failed run without a model mismatch.
inline constexpr const char* kInvalidGpsDb = "Invalid GPS DB, Download skiped !";
inline constexpr const char* kCompleted = "Download completed!";
// 140 characters, spaced out, with two line breaks.
inline constexpr const char* kFailed =
    " D O W N L O A D  F A I L E D ! ! ! \r\n\r\n P l e a s e   r e t r y   a g a i n ,\r\n a "
    "f t e r   r e c o n n e c t   t h e   U S B   c a b l e .";

} // namespace kendral::download::text
