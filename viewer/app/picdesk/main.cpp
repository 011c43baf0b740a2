// picdesk: the image viewer program.
#include <string>

#include "plat/process.h"
#include "plat/ui_model.h"
#include "viewer/viewer_app.h"

// Splits the process command line into arguments and returns the application's result as exit
// code.
int main() {
  const std::string line = plat::GetCommandLine();
  viewer::CSorvanaApp app;
  return app.Run(viewer::CommandLineArguments(line), plat::ui::sw::kShowNormal);
}
