// svscanbar: the scan toolbar program.
#include "toolbar.h"

int main() {
  scanbar::ToolbarApp app;
  return app.Run();
}
