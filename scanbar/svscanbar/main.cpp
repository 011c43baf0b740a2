// svscanbar: the scan toolbar program.
#include "settings_dialogs.h"
#include "toolbar.h"

int main() {
  scanbar::ToolbarApp app;
  scanbar::InstallSettingsWindows(app);
  return app.Run();
}
