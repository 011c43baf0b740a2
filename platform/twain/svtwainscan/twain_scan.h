// The TWAIN application of the machine (svtwainscan): acquires one page from a source through the
// source manager and writes it as a bitmap file, refusing what a source gives that does not add
// up (an image larger than it said, a strip outside the image).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plat/twain.h"

namespace svtwainscan {

enum class Mechanism { Native, Memory, File };

enum class Outcome { Done, Failed, Cancelled };

struct Options {
  std::string source;   // product name; empty: the default source
  bool select = false;  // ask the user with the manager's selection dialog instead
  Mechanism mechanism = Mechanism::Memory;
  TW_UINT16 pixelType = plat::twain::TWPT_RGB;
  uint32_t dpi = 300;
  std::filesystem::path output;  // the bitmap file; written whole or not at all
  // Called after every part of the transfer with the percent done; false cancels.
  std::function<bool(uint32_t percent)> progress;
  // The pages of one acquisition (acquirePages; CAP_XFERCOUNT), from the document feeder
  // (CAP_FEEDERENABLED) or the glass, and the area of each page (DAT_IMAGELAYOUT; none: the
  // source's own).
  uint16_t pages = 1;
  bool feeder = false;
  bool showUi = false;  // the source's own window first
  std::optional<TW_FRAME> layout;
};

struct Result {
  Outcome outcome = Outcome::Failed;
  std::string message;  // why it failed
  std::string sourceName;
  TW_IMAGEINFO info{};
};

// The acquisition on the calling thread, which gets a window of its own for the source's events.
Result scan(const Options& options);

// The page of a finished transfer as it came: rows top-down, each of (width x bits + 7) / 8
// bytes without padding, colour as red, green, blue; or, from a native transfer, the
// bottom-up device-independent bitmap (header, colour table, rows) of the source, as the bitmap
// file holds it after its 14-byte file header. A memory transfer writes its strips straight into
// `rows`, which a caller may hand in again for the next page.
struct Page {
  uint32_t width = 0, height = 0;
  uint16_t bitsPerPixel = 0;
  size_t rowBytes = 0;
  std::vector<uint8_t> rows;  // memory transfers
  std::vector<uint8_t> dib;   // native transfers
};
// As scan, keeping the page in memory instead of writing a file (File mechanism: not offered).
Result acquire(const Options& options, Page* page);
// Up to options.pages pages of one acquisition in memory, as the source has them; Done when at
// least one came and none failed.
Result acquirePages(const Options& options, std::vector<Page>* pages);

}  // namespace svtwainscan
