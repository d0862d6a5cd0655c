#pragma once

// Control identifiers of the main dialog (template 102).
namespace kendral::app::ctl {
inline constexpr int kOpen = 1000;          // push button "Open"
inline constexpr int kFileName = 1001;      // read-only edit: package file name
inline constexpr int kStartDownload = 1002; // push button "Start Download"
inline constexpr int kProgress = 1003;      // progress bar
inline constexpr int kDeviceUi = 1006;      // device UI version
inline constexpr int kDeviceGps = 1007;     // device GPS version
inline constexpr int kDeviceDb = 1008;      // device database stamp
inline constexpr int kFileUi = 1009;        // package UI version
inline constexpr int kFileDb = 1010;        // package database stamp
inline constexpr int kDeviceDsp = 1011;     // device DSP version
inline constexpr int kDeviceModel = 1012;   // device model name
inline constexpr int kClose = 1013;         // push button "Close"
inline constexpr int kGroupDownloadFile = 1014;
inline constexpr int kGroupCurrentVersion = 1015;
inline constexpr int kFileModel = 1016; // package model name
inline constexpr int kFileGps = 1019;   // package GPS version
inline constexpr int kFileDsp = 1020;   // package DSP version
inline constexpr int kGroupDownload = 1021;
inline constexpr int kGroupConnection = 1022;
inline constexpr int kConnectionState = 1023; // "Connected!", "Searching....", "Disconnected!"
inline constexpr int kLabelModel = 1024;
inline constexpr int kLabelVersion = 1025;
inline constexpr int kLabelFileModel = 1028;
inline constexpr int kLabelFileVersion = 1029;
inline constexpr int kEdition = 1030;      // "Sirra IL"
inline constexpr int kReadVersion = 1032;  // push button "Read Version"
inline constexpr int kAutoConnect = 1033;  // check box "auto connect"
inline constexpr int kRecoveryMode = 1034; // check box "Recovery Mode"
inline constexpr int kLargeFont = 1035;    // carries the large font, never any text
inline constexpr int kStatus = -1;         // status label under the progress bar
} // namespace kendral::app::ctl
