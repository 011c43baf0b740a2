// The fax destination: the fax printer found from the suite's device registry (its driver's name
// under "DefaultFaxDevice", the local printer of that driver), its DEVMODE kept in the fax block,
// the checks that it is still the current fax printer and can print, its device context, and the
// scan job that prints each scanned page on it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "plat/print_job.h"
#include "scan_jobs.h"
#include "settings.h"

namespace scanbar {

using DevModeBytes = std::array<uint8_t, block::kDevModeSize>;

// The fax printer driver's name (the default fax device's "FaxDriver"). With a buffer: true when
// the stored size (with its NUL) fits in size, the name then copied; size becomes the stored size.
bool FindFaxDriverName(char* buffer, uint32_t& size);
// The first local printer of the driver (case ignored): its name copied with at most size
// characters; true when the name is shorter than size, size then its length.
bool FindPrinterByDriver(std::string_view driver, char* name, uint32_t& size);
// The printer's DEVMODE from its document properties. Without a buffer: true and the size; with
// one: false when the DEVMODE is larger than size.
bool GetPrinterDevMode(const std::string& printer, uint8_t* devMode, uint32_t& size);

// The fax printer's name and DEVMODE into the given copy; false (the copy unchanged) at the first
// lookup that fails.
bool LoadFaxPrinter(std::string& name, DevModeBytes& devMode);
// The fax printer is there; with a block, it is also loaded into it (the answer then LoadFaxPrinter's).
bool IsFaxAvailable(DestinationBlock* load);
// The current fax printer's name; empty when there is none.
std::string GetCurrentFaxPrinterName();
// The stored copy still names the current fax printer; a renamed one is taken over (its DEVMODE
// too), a vanished one clears the copy.
bool IsFaxPrinterCurrent(std::string& name, DevModeBytes& devMode);
// The printer cannot print now: no name, it does not open, its state cannot be read, or its status
// is anything but ready or paused.
bool IsPrinterBusy(const std::string& printer);
bool PrinterOpens(const std::string& printer);
// The fax block's readiness in mode 1: the stored printer known, current and opening.
bool IsFaxPrinterReady(DestinationBlock& fax);
// The printer's document properties with the user (prompt, the copy merged): IDOK with the new
// DEVMODE in devMode.
int RunDocumentProperties(plat::HWND owner, const std::string& printer, DevModeBytes& devMode);
// The device context for the printer and stored DEVMODE (its [Devices] entry gives the driver);
// null when none can be made.
std::unique_ptr<plat::PrinterDeviceContext> CreatePrinterDC(const std::string& printer, const DevModeBytes& devMode);

// The record a stored DEVMODE holds (its public and private part); empty when not loaded.
std::span<const uint8_t> devModeRecord(const DevModeBytes& devMode);
// The fax block's printer name and DEVMODE.
std::string blockPrinter(const DestinationBlock& fax);
DevModeBytes blockDevMode(const DestinationBlock& fax);
void setBlockPrinter(DestinationBlock& fax, const std::string& name, const DevModeBytes& devMode);

class FaxScanJob : public ScanJob {
 public:
  FaxScanJob(plat::HWND parent, DestinationBlock& block, bool firstPage, plat::PrinterDeviceContext* printer,
             std::string documentName, JobContext context);

 protected:
  uint32_t PageBegin(int32_t width, int32_t length, int bitsPerPixel, int xRes, int yRes) override;
  uint32_t PageEnd(bool cancelled) override;
  uint32_t PrepareNextFile() override;
  uint32_t TransferEnded() override;

 private:
  uint32_t PrintPageFile();
  plat::PrinterDeviceContext* m_printer;
  std::string m_documentName;
  double m_scaleX = 0, m_scaleY = 0;
  bool m_documentStarted = false;
};

}  // namespace scanbar
