// What the pieces of the library share: the list of formats and their bytes as it crosses
// processes (the clipboard's file, a drag's block), and the data object's reading of a source.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "plat/ole.h"
#include "plat/result.h"

namespace plat::ole::detail {

// A format list, little-endian:
//   u16 count (at most kMaxClipboardFormats), then per format: u16 format (not 0), u32 size,
//   size bytes; nothing after the last, and at most kMaxClipboardBytes of data in all.
std::vector<uint8_t> encodeFormats(const std::vector<FormatData>& formats);
// nullopt for bytes that are not such a list, or a format given twice.
std::optional<std::vector<FormatData>> decodeFormats(std::span<const uint8_t> bytes);
// The bytes a list's encoding takes at most.
inline constexpr size_t kMaxEncodedFormats = 2 + kMaxClipboardFormats * 6 + kMaxClipboardBytes;

// Every format a data object enumerates for reading, got as TYMED_HGLOBAL; kInvalidData when
// the object's formats go past the clipboard's bounds, kGenFailure when it fails a call.
[[nodiscard]] Result<std::vector<FormatData>> renderFormats(IDataObject* data);

}  // namespace plat::ole::detail
