// The enhancement client of one acquisition (EnhancementClient): the device's enhancement
// options, the enhancement library loaded by name with its objects, the geometry the device
// really scans at, the band height from the memory budgets, and the stages every band goes
// through in their fixed order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plat/module.h"
#include "scan_request.h"
#include "svenhance.h"

namespace qxkawud {

// The device reads of one acquisition, kept here for the acquisition loop.
struct TransferState {
  uint32_t deviceBytesPerLine = 0, deviceLines = 0, deviceTotalBytes = 0;
  uint32_t linesLeft = 0, linesRead = 0, totalLines = 0;
};

class EnhancementClient {
 public:
  EnhancementClient(std::string productId, std::string deviceKey, const ScanRequest& request);
  ~EnhancementClient();
  EnhancementClient(const EnhancementClient&) = delete;
  EnhancementClient& operator=(const EnhancementClient&) = delete;

  // Reads the options, computes the ratios, loads the library and its objects and reads the scan
  // speed: 0, or 1 when the library, its enhancement object or the device's key is missing.
  int Setup(const std::string& deviceId, bool preview);
  void Release();
  void ResetBand();

  // --- Geometry ---
  uint32_t RequestedBitsPerPixel() const { return m_request.block.depth; }
  uint32_t RequestedLines() const { return m_request.block.height; }
  uint32_t RequestedPixelsPerLine() const { return m_request.block.width; }
  uint32_t OutputBytesPerLine() const { return lineBytes(RequestedPixelsPerLine(), RequestedBitsPerPixel()); }
  uint32_t ScanBitsPerPixel() const;
  uint32_t ScanDataType() const;
  uint32_t ScanXResolution() const;
  uint32_t ScanYResolution() const;
  uint32_t ScanPixelsPerLine() const;
  uint32_t ScanLines() const;
  uint32_t ScanXOffset() const;
  uint32_t ScanYOffset() const;
  uint32_t ScanBytesPerLine() const { return lineBytes(ScanPixelsPerLine(), ScanBitsPerPixel()); }
  uint32_t HiDefinitionRequested() const { return RequestedBitsPerPixel() == 24 ? m_hiDefinition : 0; }
  uint32_t ScanSpeed() const { return m_speed; }
  void ComputeRatios();
  bool ScaleNeeded() const { return m_xRatio != 1.0 || m_yRatio != 1.0; }
  double xRatio() const { return m_xRatio; }
  double yRatio() const { return m_yRatio; }

  // --- Stages ---
  bool TextEnhanceActive() const;
  bool DescreenActive() const;
  bool ColorMatchActive() const;
  bool UnsharpMaskActive() const;
  void DisableTextEnhance() { m_textEnhance = 0; }
  void DisableDescreen() { m_descreen = 0; }
  void DisableUnsharpMask() { m_unsharpMask = 0; }

  // The scan lines of a band for a capacity in output bytes; turns off the stages the band
  // height leaves no room for.
  uint32_t ChooseBandLines(uint32_t capacity);
  uint32_t BandLinesForMemory() const;
  // The output lines a band buffer keeps in reserve beyond the band's own.
  uint32_t ReserveLines() const;
  // The band buffer's size for bands of `bandLines` scan lines.
  size_t BandBufferSize(uint32_t bandLines) const;

  // Runs one band through the active stages in place; the band's final line count in *outLines.
  void ProcessBand(std::span<uint8_t> buffer, uint32_t lines, uint32_t outputLinesSoFar, uint32_t remainingLines,
                   uint32_t bandIndex, bool onlyBand, bool lastBand, uint32_t* outLines);

  TransferState& transfer() { return m_transfer; }

  // The bytes of a line of `pixels` at `bits`, rounded down to a multiple of 4 after adding 31
  // bits.
  static uint32_t lineBytes(uint32_t pixels, uint32_t bits) {
    return uint32_t(((uint64_t(pixels) * bits + 31) / 8) & ~uint64_t(3));
  }

 private:
  int LoadEnhancer(const std::string& deviceId);
  void ReadScanSpeed();
  void readSwitches(plat::HKEY root);
  uint32_t converted(uint32_t value, uint32_t scanResolution, uint32_t requestedResolution, bool atLeastOne) const;

  uint32_t TextEnhanceBand(std::span<uint8_t> buffer, uint32_t lines, uint32_t pixels);
  uint32_t DescreenBand(std::span<uint8_t> buffer, uint32_t lines, uint32_t bandIndex, bool onlyBand, bool lastBand);
  void ScaleBand(std::span<uint8_t> buffer, uint32_t pixels, uint32_t lines, uint32_t newPixels, uint32_t newLines,
                 uint32_t bits);
  void ColorMatchBand(std::span<uint8_t> buffer, uint32_t pixels, uint32_t lines, uint32_t stride, uint32_t bits);
  // The lines it copied back, or -1 (E_INVALIDARG, E_OUTOFMEMORY) when it filtered nothing.
  int64_t UnsharpMaskBand(std::span<uint8_t> buffer, uint32_t pixels, uint32_t lines, uint32_t stride, uint32_t bits,
                          uint32_t bandIndex, bool onlyBand, bool lastBand);

  plat::HMODULE m_module = nullptr;
  uint32_t m_textEnhance = 0, m_descreen = 0, m_colorMatch = 0, m_unsharpMask = 0, m_hiDefinition = 0;
  CSImageEnhance* m_enhance = nullptr;
  CSTintora* m_tintora = nullptr;
  CSClarivue* m_clarivue = nullptr;
  const ScanRequest& m_request;
  std::string m_productId, m_deviceKey;
  double m_descreenScale = 1.0;
  uint32_t m_binarised = 0;
  std::vector<uint8_t> m_carry;
  double m_xRatio = 1.0, m_yRatio = 1.0;
  TransferState m_transfer;
  uint32_t m_speed = 0;
  uint64_t m_scanLineTotal = 0;
};

// Exchanges bytes 0 and 2 of every 3-byte pixel of each line.
void SwapRedBlue(std::span<uint8_t> buffer, uint32_t lines, uint32_t pixels, uint32_t stride);

}  // namespace qxkawud
