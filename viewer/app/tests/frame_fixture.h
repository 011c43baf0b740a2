// A viewer frame of the test's own over the plug-in host of ViewerFixture: the picdesk resources
// registered, the process's plug-ins set, a screen of the test's size and the default options; the
// frame is made by the test and destroyed, with the window model, after each test.
#pragma once

#include <memory>

#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_frame.h"
#include "viewer/viewer_options.h"
#include "viewer/viewer_process.h"
#include "viewer_fixture.h"

namespace viewer_test {

class FrameFixture : public ViewerFixture {
 protected:
  // What every frame test needs before it makes its frame, on a screen of `width` x `height`.
  void prepareFrame(int32_t width, int32_t height) {
    viewer::RegisterPicdeskResources();
    viewer::viewerProcess().plugins = m_plugins.get();
    plat::ui::setScreen({width, height, 24});
    viewer::SetDefaultOptions(m_options);
  }
  void TearDown() override {
    m_frame.reset();
    pump();
    plat::ui::resetPainting();
    plat::ui::resetModel();
    ViewerFixture::TearDown();
  }
  static void pump() {
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove))
      (void)plat::DispatchMessage(&msg);
  }
  void command(int id) {
    (void)plat::SendMessage(m_frame->hwnd(), plat::wm::kCommand, plat::WPARAM(id), 0);
    pump();
  }

  viewer::ViewerOptions m_options;
  std::unique_ptr<viewer::Viewer> m_frame;
};

}  // namespace viewer_test
