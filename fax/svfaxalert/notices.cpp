// The fax notice program's notices: the fax not sent, the device not reachable (one at a time,
// closed by a later "/2:-") and the received fax not uploaded.
#include "fax_notices.h"

#include <cstdio>
#include <mutex>

#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/window.h"

namespace svfaxalert {

namespace {

namespace ui = plat::ui;
// Shows one fax notice per command line and returns when it has closed. run registers the strings
// and dialog templates, splits the command line at its colon and picks the notice, and show runs
// it as a modal dialog. Two things outlast a call: the "ShowFaxWarning" registry value, which can
// silence the not-sent notice, and the device notice's window caption, by which another process
// finds it to avoid a second one or to close it.
constexpr char kOptionsKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Options";
constexpr int kNotSentString = 1, kUploadString = 3;

// The format must hold exactly one %s. Argument "Ann" gives "Your fax to < Ann > could not be
// sent."; if the string is not registered, the argument appears alone. Longer results are cut to
// 256 characters.
std::string formatted(int stringId, const std::string& argument) {
  const std::string format = ui::loadString(kComponent, stringId).value_or("%s");
  char text[257];
  std::snprintf(text, sizeof text, format.c_str(), argument.c_str());
  return text;
}

// Runs the dialog with its text filled; IDOK also as a command posted by another process.
int show(int dialogId, const std::string& text, int* check = nullptr) {
  // The table is used without a test, so registerResources must have run first, as run makes sure.
  const ui::ResourceTable* table = ui::resourcesOf(kComponent);
  auto dialog = ui::Dialog::create(table->dialogs.at(dialogId), 0, [&](ui::Dialog& d, const ui::Notification& n) {
    if (n.code == ui::Notify::kInit) {
      d.setText(kText, text);
      // Only callers that pass check have a box in their template; the device notice has none.
      if (check)
        d.setCheck(kDontShow, 0);
      return false;
    }
    // Only kIdOk is handled here. The upload notice's button carries kIdCancel, which goes back to
    // the dialog unhandled.
    if (n.code == ui::Notify::kCommand && n.id == ui::kIdOk) {
      d.end(ui::kIdOk);
      return true;
    }
    return false;
  });
  if (!dialog)
    return 0;
  const int result = dialog->runModal();
  if (check)
    *check = dialog->checked(kDontShow);
  return result;
}

void notSent(const std::string& argument) {
  plat::RegKey options;
  // Only a stored 0 silences the notice. A missing key or value counts as switched on, so a new
  // installation shows it.
  if (options.open(plat::HKEY_LOCAL_MACHINE, kOptionsKey) == 0 && options.readDword("ShowFaxWarning") == 0u)
    return;
  int check = 0;
  (void)show(kNotSentDialog, formatted(kNotSentString, argument), &check);
  // create is used because the key may not exist before the first notice. Each showing writes the
  // value: 1 with the box clear, 0 with it ticked.
  plat::RegKey write;
  if (write.create(plat::HKEY_LOCAL_MACHINE, kOptionsKey) == 0)
    (void)write.writeDword("ShowFaxWarning", check ? 0 : 1);  // unwritten, the notice shows again
}

}  // namespace

void registerResources() {
  // run calls this every time, so the registration is guarded to happen once per process.
  static std::once_flag once;
  std::call_once(once, [] {
    using K = ui::ControlKind;
    namespace cf = ui::cf;
    ui::ResourceTable t;
    t.strings = {{kNotSentString, "Your fax to < %s > could not be sent."},
                 {2, kDeviceCaption},
                 {kUploadString, "The fax from < %s > could not be uploaded."}};
    t.dialogs[kNotSentDialog] = ui::DialogTemplate{
        "Sorvana Fax Not Sent!",
        330,
        104,
        "MS Sans Serif",
        8,
        {{K::kIcon, -1, "110", 10, 10, 20, 20, 0},
         {K::kStatic, kText, "", 40, 10, 280, 12, cf::kNoPrefix},
         {K::kStatic, -1,
          "Check your system, such as the cable connections, the printer condition, \nthe recipient information and "
          "that the recipient fax line is not busy.\nTry sending your fax again.",
          40, 28, 280, 34, cf::kNoPrefix},
         {K::kCheckBox, kDontShow, "&Don't show this again.", 40, 68, 150, 10, 0},
         {K::kButton, ui::kIdOk, "&OK", 140, 84, 50, 14, cf::kDefault}}};
    // The caption must stay kDeviceCaption and the button kIdOk: "/2:-" finds the window by the
    // one and closes it by posting the other.
    t.dialogs[kDeviceDialog] = ui::DialogTemplate{
        kDeviceCaption,
        290,
        104,
        "MS Sans Serif",
        8,
        {{K::kIcon, -1, "110", 10, 10, 20, 20, 0},
         {K::kStatic, kText, "The fax job failed to complete.", 40, 10, 240, 12, cf::kNoPrefix},
         {K::kStatic, -1,
          "Reason:\nUnable to communicate with the device.\nThe device may be turned off, or a cable may be "
          "disconnected.\nPlease make sure that the device is turned on, connected and\nfunctioning properly.",
          40, 28, 240, 50, cf::kNoPrefix},
         {K::kButton, ui::kIdOk, "&OK", 120, 84, 50, 14, cf::kDefault}}};
    t.dialogs[kUploadDialog] = ui::DialogTemplate{
        "New Fax Received Failed",
        290,
        124,
        "MS Sans Serif",
        8,
        {{K::kIcon, -1, "111", 10, 10, 20, 20, 0},
         {K::kStatic, kText, "", 40, 10, 240, 12, cf::kNoPrefix},
         {K::kStatic, -1,
          "An error occurred when fax is being uploaded.\nPlease make sure that sufficient free space is available "
          "on the hard drive,\nand the device is connected properly.",
          40, 28, 240, 26, cf::kNoPrefix},
         {K::kStatic, -1,
          "The document, which could not be uploaded this time, will be uploaded the\nnext time you reconnect with "
          "the device, or reboot your PC.",
          40, 58, 240, 18, cf::kNoPrefix},
         {K::kButton, ui::kIdCancel, "&OK", 120, 104, 50, 14, cf::kDefault},
         {K::kCheckBox, kDontShow, "&Don't show this again.", 40, 82, 150, 10, 0}}};
    ui::registerResources(kComponent, std::move(t));
  });
}

void run(const std::string& commandLine) {
  registerResources();
  // Only the first colon splits, so "/1:a:b" gives the argument "a:b". Without a colon the whole
  // line is the key and the argument is empty.
  const size_t colon = commandLine.find(':');
  const std::string key = commandLine.substr(0, colon);
  const std::string argument = colon == std::string::npos ? "" : commandLine.substr(colon + 1);
  if (key == "/1") {
    notSent(argument);
  } else if (key == "/2") {
    // The search goes by caption alone and also finds a notice shown by another process. "+" shows
    // one only if none is open; any other argument closes the open one.
    const plat::HWND open = plat::FindWindow(nullptr, kDeviceCaption);
    if (argument == "+") {
      if (!open)
        (void)show(kDeviceDialog, "The fax job failed to complete.");
    } else if (open) {
      (void)plat::PostMessage(open, plat::wm::kCommand, ui::kIdOk, 0);  // a notice closed meanwhile needs nothing
    }
  } else if (key == "/3") {
    // The value is dropped afterwards, but the pointer is what makes show start with the box
    // clear.
    int check = 0;
    (void)show(kUploadDialog, formatted(kUploadString, argument), &check);  // its box is not kept
  }
}

}  // namespace svfaxalert
