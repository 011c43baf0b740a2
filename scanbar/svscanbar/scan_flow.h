// The scan flow of the toolbar: the checks before a destination's scan (the source is a suite
// device, the destination is ready, the disk has room), the progress dialog, the scan job and
// its TWAIN link started from thread message 1227, and the end of the scan on 1228 (the mail
// sent, the error shown, the saved scans' folder opened). Also the scanner driver's presets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings.h"

namespace scanbar {

class ToolbarApp;

// The toolbar's hooks for the destinations, the scan start and end and the TWAIN events.
void InstallScanFlow(ToolbarApp& app);

// The checks of the destinations' commands.
bool IsSourceInstalled(const ToolbarSettings& settings, const std::string& source);
// The fax destination may take the current fax printer over into its block.
bool IsDestinationReady(ToolbarSettings& settings, int command);
// Bytes that one page of the block needs (its image type, resolution and area).
uint64_t BytesForPage(const DestinationBlock& block);
// The volume of the folder (else the block's, the database's data folder, the temporary
// folder) has strictly more bytes free than one page needs.
bool HasDiskSpaceFor(const DestinationBlock& block, const std::string& folder = {});
// The free bytes a folder's volume has for the caller; nothing when it cannot be read. Tests
// replace it.
extern std::optional<uint64_t> (*freeBytesOf)(const std::string& folder);

// The scanner driver's per-device settings from the block: true when every value was written.
bool PresetScannerDriver(const ToolbarSettings& settings, const DestinationBlock& block);
// The driver's paper code of a block's paper code (fallback by the side scanned from).
uint32_t DriverPaperCode(uint32_t paper, int32_t scanFrom);

}  // namespace scanbar
