// The windows the context menu of file-system items opens: the items' property sheet (a General
// page: name, type, location, size and the read-only attribute) and the Rename dialog.
#include "item_dialogs.h"

#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/machine.h"
#include "plat/shellapi.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/win32.h"

namespace plat::shell {
namespace {

using ui::ControlKind;

std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos)
    return {};
  return slash == 2 ? path.substr(0, 3) : path.substr(0, slash);  // "C:\" keeps its backslash
}

std::string typeNameOf(const std::string& path) {
  SHFILEINFO info;
  if (SHGetFileInfo(path.c_str(), 0, &info, sizeof info, SHGFI_TYPENAME) == 0)
    return {};
  return info.szTypeName;
}

// "1,260 bytes".
std::string bytesText(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  text.reserve(digits.size() + digits.size() / 3 + 6);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      text.push_back(',');
    text.push_back(digits[i]);
  }
  text.append(n == 1 ? " byte" : " bytes");
  return text;
}

ui::ControlTemplate label(int x, int y, int cx, const std::string& text, int id = -1) {
  return {ControlKind::kStatic, id, text, x, y, cx, 8, ui::cf::kNoPrefix, nullptr};
}

// A name the file system takes: not empty, none of \ / : * ? " < > |, not only dots and spaces.
bool validFileName(const std::string& name) {
  if (name.empty() || name.find_first_of("\\/:*?\"<>|") != std::string::npos)
    return false;
  return name.find_first_not_of(". ") != std::string::npos;
}

constexpr char kBadNameText[] = "A file name cannot contain any of the following characters:\n\\ / : * ? \" < > |";

}  // namespace

std::string itemPropertiesCaption(const std::vector<std::string>& paths) {
  return paths.size() == 1 ? nameOf(paths.front()) + " Properties" : "Properties";
}

ui::DialogTemplate itemGeneralPage() {
  ui::DialogTemplate t;
  t.caption = "General";
  t.cx = 227, t.cy = 120;
  t.controls = {
      label(7, 10, 50, "Name:"),
      label(60, 10, 160, "", general_ids::kName),
      label(7, 28, 50, "Type:"),
      label(60, 28, 160, "", general_ids::kType),
      label(7, 42, 50, "Location:"),
      label(60, 42, 160, "", general_ids::kLocation),
      label(7, 56, 50, "Size:"),
      label(60, 56, 160, "", general_ids::kSize),
      {ControlKind::kGroupBox, -1, "Attributes", 7, 76, 213, 30, 0, nullptr},
      {ControlKind::kCheckBox, general_ids::kReadOnly, "&Read-only", 14, 89, 80, 10, 0, nullptr},
      {ControlKind::kCheckBox, general_ids::kArchive, "&Archive", 110, 89, 80, 10, ui::cf::kDisabled, nullptr},
  };
  return t;
}

ui::DialogTemplate renameDialog() {
  ui::DialogTemplate t;
  t.caption = "Rename";
  t.cx = 200, t.cy = 62;
  t.controls = {
      {ControlKind::kStatic, -1, "&New name:", 7, 9, 50, 8, 0, nullptr},
      {ControlKind::kEdit, rename_ids::kName, "", 60, 7, 133, 12, 0, nullptr},
      {ControlKind::kButton, ui::kIdOk, "OK", 89, 40, 50, 14, ui::cf::kDefault, nullptr},
      {ControlKind::kButton, ui::kIdCancel, "Cancel", 143, 40, 50, 14, 0, nullptr},
  };
  return t;
}

bool showItemProperties(HWND owner, const std::vector<std::string>& paths) {
  if (paths.empty())
    return false;
  const Machine& machine = Machine::current();
  // What the items have: the attributes of each, their files' total size, one type or several.
  std::vector<uint32_t> attributes;
  uint64_t size = 0;
  const std::string type = typeNameOf(paths.front());
  bool oneType = true;
  for (const std::string& p : paths) {
    const auto host = machine.pathFromWindows(p);
    const uint32_t a = files::attributes(host).valueOr(0);
    attributes.push_back(a);
    if ((a & files::kAttributeDirectory) == 0)
      if (auto f = files::open(host, files::Access::None, files::Share::All, files::Disposition::OpenExisting))
        size += f->size().valueOr(0);
    oneType = oneType && typeNameOf(p) == type;
  }
  const bool readOnly = (attributes.front() & files::kAttributeReadOnly) != 0;

  ui::PropertySheet sheet(itemPropertiesCaption(paths), owner);
  sheet.addPage(itemGeneralPage(), [&](ui::Dialog& d, const ui::Notification& n) {
    switch (n.code) {
      case ui::Notify::kInit:
        d.setText(general_ids::kName,
                  paths.size() == 1 ? nameOf(paths.front()) : std::to_string(paths.size()) + " items");
        d.setText(general_ids::kType, oneType ? type : "Multiple types");
        d.setText(general_ids::kLocation, folderOf(paths.front()));
        d.setText(general_ids::kSize, bytesText(size));
        d.setCheck(general_ids::kReadOnly, readOnly ? 1 : 0);
        d.setCheck(general_ids::kArchive, (attributes.front() & files::kAttributeArchive) ? 1 : 0);
        return true;
      case ui::Notify::kClicked:
        if (n.id == general_ids::kReadOnly)
          (void)ui::propSheetChanged(d);
        return true;
      case ui::Notify::kApply: {
        const bool wanted = d.checked(general_ids::kReadOnly) != 0;
        for (size_t i = 0; i < paths.size(); ++i) {
          const bool is = (attributes[i] & files::kAttributeReadOnly) != 0;
          if (is == wanted)
            continue;
          const uint32_t a =
              wanted ? (attributes[i] | files::kAttributeReadOnly) : (attributes[i] & ~files::kAttributeReadOnly);
          if (auto r = files::setAttributes(machine.pathFromWindows(paths[i]), a); !r) {
            (void)MessageBox(d.hwnd(), ("Cannot change the attributes of " + nameOf(paths[i]) + ".").c_str(),
                             "Error Changing Attributes", mb::kOk | mb::kIconExclamation);
            return false;
          }
          attributes[i] = a;
        }
        (void)ui::propSheetUnChanged(d);
        return true;
      }
      case ui::Notify::kSetActive:
      case ui::Notify::kKillActive:
        return true;
      default:
        return false;
    }
  });
  (void)sheet.runModal();
  return true;
}

uint32_t renameItem(HWND owner, const std::string& path) {
  const std::string oldName = nameOf(path);
  uint32_t result = kErrorCancelled;
  auto dialog = ui::Dialog::create(renameDialog(), owner, [&](ui::Dialog& d, const ui::Notification& n) {
    if (n.code == ui::Notify::kInit) {
      d.setText(rename_ids::kName, oldName);
      return true;
    }
    if (n.code != ui::Notify::kClicked || n.id != ui::kIdOk)
      return false;
    const std::string name = d.text(rename_ids::kName);
    if (!validFileName(name)) {
      (void)MessageBox(d.hwnd(), kBadNameText, "Rename", mb::kOk | mb::kIconExclamation);
      return true;  // the dialog stays for another name
    }
    if (name == oldName) {
      result = err::kSuccess;
      d.end(ui::kIdOk);
      return true;
    }
    const std::string from = path + '\0';
    const std::string to = folderOf(path) + (folderOf(path).ends_with('\\') ? "" : "\\") + name + '\0';
    SHFILEOPSTRUCT op;
    op.hwnd = d.hwnd();
    op.wFunc = FO_RENAME;
    op.pFrom = from.c_str();
    op.pTo = to.c_str();
    const int r = SHFileOperation(&op);
    if (r != 0) {
      (void)MessageBox(d.hwnd(), ("Cannot rename " + oldName + ".").c_str(), "Error Renaming File",
                       mb::kOk | mb::kIconExclamation);
      return true;
    }
    result = err::kSuccess;
    d.end(ui::kIdOk);
    return true;
  });
  if (!dialog)
    return err::kGenFailure;
  (void)dialog->runModal();
  return result;
}

}  // namespace plat::shell
