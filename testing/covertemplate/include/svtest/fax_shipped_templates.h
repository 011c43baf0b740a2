// The shipped cover-sheet templates written into a folder of the machine, as the fax tests lay
// out a program folder's "Templates".
#pragma once

#include <filesystem>
#include <fstream>

#include "svtest/cover_template.h"

namespace svtest::cover {

// Makes the folder and writes every shipped template into it, by its file name; the folder.
inline std::filesystem::path writeShippedTemplates(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : shippedTemplates())
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return folder;
}

}  // namespace svtest::cover
