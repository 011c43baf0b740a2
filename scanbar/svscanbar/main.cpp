// svscanbar: the scan toolbar program.
#include "scan_flow.h"
#include "settings_dialogs.h"
#include "toolbar.h"

int main() {
  scanbar::ToolbarApp app;
  scanbar::InstallSettingsWindows(app);
  scanbar::InstallScanFlow(app);
  return app.Run();
}
