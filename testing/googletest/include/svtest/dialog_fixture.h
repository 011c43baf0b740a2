// A fresh machine for tests of windows and dialogs.
#pragma once

#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svtest/machine_fixture.h"

namespace svtest {

// MachineFixture with the built programs installed (resource libraries load by name), the window
// model emptied and the log of message boxes cleared. The test links the window model itself.
class DialogFixture : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    plat::ui::resetModel();
    plat::resetMessageBoxes();
  }
};

}  // namespace svtest
