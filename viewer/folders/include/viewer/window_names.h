// The platform's window names as the viewer's window procedures write them.
#pragma once

#include <plat/ui_model.h>
#include <plat/window.h>

namespace viewer {

namespace gdi = plat::gdi;
namespace ui = plat::ui;
using plat::HWND;
using plat::LPARAM;
using plat::LRESULT;
using plat::UINT;
using plat::WPARAM;

}  // namespace viewer
