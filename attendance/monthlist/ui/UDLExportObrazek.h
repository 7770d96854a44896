#pragma once
// The month list's grid as a picture: "Export do JPG" and the images of the
// HTML export. The grid is painted as the print of it would be: fitted to
// the picture whatever its size, centred, no column or row resized.

#include "UDLMrizka.h"

#include <QImage>

#include <cstdint>
#include <string>

// The grid painted onto a white picture of that size.
QImage DLMrizkaObrazek(const TDLMrizka& mrizka, int sirka, int vyska);
// The grid as "DL<OsCislo>.jpg" in Data/Export, 1500 x 1000; the file's
// full name, or "" when it could not be written.
std::string DLExport_JPG(const TDLMrizka& mrizka, int32_t osCislo);
// An image of the application's 16x16 list as PNG bytes, for the HTML export.
std::string DLObrazekPNG(int32_t index);
