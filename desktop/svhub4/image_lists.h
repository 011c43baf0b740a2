// The extension's image lists, one of 16 by 16 and one of 32 by 32 pictures with the same icons,
// made once for the process when the module starts and destroyed when it ends.
#pragma once

#include "plat/ui_bars.h"

namespace svhub4::surface {

// The icons by index: 0/1 the root and system folders closed/open, 2/3 user folders closed/open,
// 4 documents and fax jobs, 5 and 6 the further item pictures (resources 316, 318, 315, 317, 204,
// 225, 205 in that order).
inline constexpr int kImageCount = 7;

// Makes both lists unless they are there; false when one cannot be made.
bool CreateImageLists();
void DestroyImageLists();
// 0 while there are none.
plat::ui::HIMAGELIST smallImageList();
plat::ui::HIMAGELIST largeImageList();

}  // namespace svhub4::surface
