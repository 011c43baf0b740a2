// The acquisition client of the machine (svwiaacquire): one page from a still-image device with
// a WIA mini-driver, through the WIA service, into a bitmap file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plat/wia.h"

namespace svwiaacquire {

enum class Medium { File, Memory };

struct Options {
  std::string device;  // internal or friendly name; empty: the first WIA device
  Medium medium = Medium::File;
  int32_t dataType = plat::wia::WIA_DATA_COLOR;
  int32_t dpi = 300;
  std::string output;  // the bitmap file, written whole or not at all
  // Each status or data message of the transfer, with its percent; false cancels.
  std::function<bool(int32_t percent)> progress;
};

struct Result {
  plat::com::HRESULT status = plat::com::E_FAIL;  // S_OK, S_FALSE when cancelled, else the failure
  std::string message;
  std::string deviceName;
};

Result acquire(const Options& options);

// A callback transfer kept in memory: the bitmap header the driver sent and the rows after it,
// as the data messages gave them (offsets checked by the service).
struct MemoryPage {
  std::vector<uint8_t> bytes;  // kept from one page to the next; the page is its first `size` bytes
  size_t size = 0;
};
Result acquireToMemory(const Options& options, MemoryPage* page);
// A memory transfer: the bitmap file written by the driver straight into *bitmapFile, which may
// be handed in again for the next page.
Result acquireBitmap(const Options& options, std::vector<uint8_t>* bitmapFile);

}  // namespace svwiaacquire
