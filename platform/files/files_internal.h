// What the parts of the files layer share: the error of a failed call on a path, and the share
// record check that a deletion or a move makes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "plat/result.h"

namespace plat::files::detail {

// The platform's error for errno `e` of a call on `path`: a missing entry is kPathNotFound
// rather than kFileNotFound when its folder is missing too, as CreateFile tells them apart.
uint32_t pathError(int e, const std::filesystem::path& path);

// Runs `act` (which deletes or renames `path`) unless an open of this layer holds the file
// without sharing deletion (kSharingViolation). Opens of the file wait meanwhile.
Result<void> whileDeletable(const std::filesystem::path& path, const std::function<Result<void>()>& act);

}  // namespace plat::files::detail
