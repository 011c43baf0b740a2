// The viewer's bitmaps on the drawing layer: drawing a record into a device context, DIB
// sections made from records and records taken from sections, and quarter turns of sections.
#pragma once

#include <plat/gdi.h>

#include <memory>
#include <optional>

#include "viewer/dib.h"

namespace viewer {

// Draws the record into the rectangle: at its own size without stretching, else stretched
// whole. False without header or bits, or when the context refuses the bits.
bool DrawDib(const Dib& dib, plat::gdi::Dc& dc, const DibRect& destination);
// A DIB section holding the record's header and bits; 16-bit records are widened to 24 bits
// (the drawing layer keeps no 16-bit sections). nullopt without memory or bits.
std::optional<plat::gdi::Bitmap> CreateDibSection(const Dib& dib);
// A record of the section's size, depth, colour table and bits (rows bottom-up); empty for an
// empty section.
std::unique_ptr<Dib> CreateDibFromSection(const plat::gdi::Bitmap& section);
// A new section turned by 90, 180 or 270 degrees (every depth the drawing layer keeps); nullopt
// for angle 0, another angle or an empty section.
std::optional<plat::gdi::Bitmap> RotateDibSection(const plat::gdi::Bitmap& section, int angle);

// Fills the rectangle (device coordinates) with copies of the picture, the tile at device
// (x, y) taken from picture position ((xOffset + x) mod width, (yOffset + y) mod height), so that
// the pattern stays put as the offsets scroll it. False without a rectangle; without a picture
// the rectangle is filled light grey (the stock brush) and the answer is false. The picture is
// one the image object has decoded already.
bool TileBitmap(plat::gdi::Dc& dc, const plat::gdi::Rect* rect, plat::gdi::Bitmap* image, int32_t xOffset,
                int32_t yOffset);
// A new bitmap of the screen's depth (24 bits for 15 to 24-bit screens, 32 for deeper ones,
// else the bitmap's own depth and colour table) holding the part of the bitmap at (x, y) of that
// size; what lies outside the bitmap is black. nullopt for a size below 1 or more pixels than
// the drawing layer keeps.
std::optional<plat::gdi::Bitmap> CopyBitmapPart(plat::gdi::Bitmap& bitmap, int32_t x, int32_t y, int32_t width,
                                                int32_t height);

}  // namespace viewer
