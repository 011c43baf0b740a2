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

}  // namespace viewer
