// The print dialogs' resources under a test's own instance name, on a fresh window model with no
// message boxes recorded.
#pragma once

#include <utility>

#include "plat/ui.h"
#include "plat/ui_model.h"
#include "viewer/print_setup_dialog.h"

namespace viewer_test {

inline void registerPrintTestResources(const char* instance) {
  plat::ui::resetModel();
  plat::resetMessageBoxes();
  plat::ui::ResourceTable t;
  viewer::addPrintResources(&t);
  plat::ui::registerResources(instance, std::move(t));
}

}  // namespace viewer_test
