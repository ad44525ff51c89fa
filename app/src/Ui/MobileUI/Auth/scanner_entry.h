#pragma once
#include "Ui/MobileUI/Auth/code_reader.h"

#include <QString>

#include <memory>

class FrameSource;

// What the phone scanner's module offers the program: the camera and its stand-ins, and the
// code reader. The module carries Qt Multimedia, ZXing and their codecs, which only the phone
// layout needs; a desktop start never maps them.
struct ScannerEntry {
    std::unique_ptr<FrameSource> (*fromSetting)(const QString &cameraSource);
    BarcodeCapture (*readCodes)(const QImage &frame, const QRect &region);
};

// The name the module exports its entry under.
inline constexpr char kScannerEntrySymbol[] = "presentiaScannerEntry";

// The scanner's entry: the one built into this process when it carries the scanner's code
// (the tests do), else the module installed beside the program, loaded on the first call;
// nullptr when neither can be had (one log line says why).
const ScannerEntry *scannerEntry();
// The module at `path` alone, bypassing what the process carries.
const ScannerEntry *loadScannerModule(const QString &path);
