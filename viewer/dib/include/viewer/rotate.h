// Quarter turns of pictures: whole records, prepared destinations, and JPEG files turned without
// decoding through the JPEG library's lossless transform.
#pragma once

#include "viewer/dib.h"

#include <plat/window.h>

#include <filesystem>
#include <memory>
#include <span>

namespace viewer {

// The picture turned by 0, 90 (clockwise as seen), 180 or 270 degrees; the angle is taken as
// (angle + 360) mod 360. Null for another angle or depth, on a stop from the callback or without
// memory.
std::unique_ptr<Dib> RotateDib(const Dib& dib, int angle, DibProgressCallback progress = nullptr,
                               void* context = nullptr);

// Fills a prepared destination (its header with the turned size) for 1, 4, 8, 16 and 24 bits.
// 0 for another depth or angle, a destination whose size does not match the turn, bits spans
// shorter than the headers say, or a stop from the callback.
int RotateBits(const DibHeader& sourceHeader, std::span<const uint8_t> sourceBits, const DibHeader& destinationHeader,
               std::span<uint8_t> destinationBits, int angle, DibProgressCallback progress = nullptr,
               void* context = nullptr);

// The JPEG library's transform codes for the three turns.
inline constexpr int kJxformRot90 = 5;
inline constexpr int kJxformRot180 = 6;
inline constexpr int kJxformRot270 = 7;

// Turns a JPEG file in place without decoding it: trimmed to whole blocks, every marker kept,
// the creation and last-write times kept. The turned image is written to "<path>.tmp" and
// replaces the file only once it is complete; on any failure the file is left as it was and
// the temporary file removed. Files that cannot be opened and a failed replace show "The rotate
// failed" (caption "Rotate"). 1 on success, 0 otherwise.
//
// While it runs, the instance's progress dialog (503, when the instance has it) shows over the
// owner, captioned "Rotate" with the file's name as its text and no Cancel: reading fills the
// first half (the library reads the whole file in one step), the transform of each colour
// component's rows the second; each step dispatches the messages that wait.
int RotateJpegLossless(const std::filesystem::path& path, int transform, const char* instance = nullptr,
                       plat::HWND owner = 0);

// The progress shown (of 100) once the rows up to rowsDone of the component of that index,
// of planeRows rows and components components in all, are transformed: 50 and the transformed
// share of the second half.
int JpegTransformProgress(int componentIndex, int components, int rowsDone, int planeRows);

}  // namespace viewer
