#pragma once
#include <QImage>
#include <QString>

// A PNG file (or resource) read as PNG outright. Left to work out the format, Qt's image reader
// first loads every image plugin (GIF, ICO, JPEG with its library, SVG) to ask each whether it
// reads PNG, which costs a start-up the plugins' loading and memory for one small picture.
// A null image when the file is missing or is not a PNG.
QImage readPng(const QString &path);
