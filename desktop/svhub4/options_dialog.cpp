// COptionsDialog: "Sorvana Suite Options", the suite-wide options kept in the machine's
// registry: the fax log's retention, the default fax device, the failure warning, the new-fax
// notice and the restoring of the information boxes silenced with "Don't show again".
#include <string>
#include <vector>

#include "dialogs.h"
#include "helpers.h"
#include "plat/ascii.h"
#include "plat/mfc.h"
#include "plat/registry.h"
#include "popups.h"
#include "svhub4_model.h"

namespace svhub4::surface {
namespace {

using plat::mfc::BOOL;
using plat::mfc::TRUE;

// Edits the suite-wide options held under the local machine's registry key. The constructor reads
// the stored values, OnInitDialog fills the controls from them, and OnOK collects the controls and
// writes the values back. The Restore button writes at once, without waiting for OK, and shares
// saveOptions with it. The device list shows a filtered part of the known devices, so a side table
// leads from list items back to device positions.
constexpr int kDialog = 213, kGroup = 1000, kRetention = 1001, kRestore = 1002, kDevice = 1006, kWarning = 1007,
              kNewFax = 1008;
constexpr int kStrTitle = 406;
constexpr size_t kMaxDeviceKey = 14;
// The access the writes ask for: users may set these keys' values, not change their access lists.
constexpr uint32_t kSetValues = plat::access::kKeyQueryValue | plat::access::kKeySetValue;

struct Retention {
  int string;
  uint32_t months;
};
// The row order is the list order: fillRetention adds the rows as they stand and saveOptions uses
// the selected position as an index here.
constexpr Retention kRetentions[] = {{200, 0}, {201, 1}, {202, 3}, {203, 6}, {204, 12}};

std::string key(const char* below) { return std::string(kRegBase) + "\\" + below; }
const std::string kOptionsKey = key("Shared\\Common\\Options");
const std::string kDontShowKey = key("Shared\\Common\\Options\\DontShowAgain");
const std::string kDevicesKey = key("Devices");

class COptionsDialog : public plat::mfc::CDialog {
 public:
  explicit COptionsDialog(plat::mfc::CWnd* parent) : CDialog(kDialog, parent) {
    plat::RegKey options;
    // If the key cannot be opened, all three members keep their initial 0. If it opens but a value
    // is missing, the two notices count as on and the retention as 0.
    if (options.open(plat::HKEY_LOCAL_MACHINE, kOptionsKey, plat::access::kKeyRead) != 0)
      return;
    m_faxWarning = options.readDword("ShowFaxWarning").value_or(1);
    m_newFax = options.readDword("ShowNewFaxMessage").value_or(1);
    m_retention = options.readDword("FaxLogRemove").value_or(0);
  }

 private:
  BOOL OnInitDialog() override {
    const std::string title = LoadModelString(kStrTitle);
    SetWindowText(title.c_str());
    SetDlgItemText(kGroup, title.c_str());
    fillRetention();
    dialog()->enable(kRestore, restoreTest());
    fillDevices();
    CheckDlgButton(kWarning, m_faxWarning ? 1 : 0);
    CheckDlgButton(kNewFax, m_newFax ? 1 : 0);
    return TRUE;
  }

  void fillRetention() {
    auto box = dialog()->edit(kRetention);
    if (!box)
      return;
    box->clearItems();
    // A stored number of months that matches no row selects row 0; 3 months selects row 2.
    int selected = 0;
    for (size_t i = 0; i < std::size(kRetentions); ++i) {
      box->addItem(LoadModelString(kRetentions[i].string));
      if (kRetentions[i].months == m_retention)
        selected = static_cast<int>(i);
    }
    box->selection = selected;
    box->text = box->items[static_cast<size_t>(selected)];
  }

  void fillDevices() {
    std::string defaultKey;
    {
      plat::RegKey devices;
      // An unreadable value, or one longer than 14 characters, leaves the key empty, and an empty
      // key matches no device below.
      if (devices.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey, plat::access::kKeyRead) == 0)
        if (auto v = devices.readString("DefaultFaxDevice"); v && v->size() <= kMaxDeviceKey)
          defaultKey = *v;
    }
    m_devices = GetDeviceList();
    m_itemData.clear();
    // This is a position in m_devices, not in the list. Without a match it stays 0, which selects
    // an item only if the device at position 0 was itself listed.
    size_t remembered = 0;
    auto box = dialog()->edit(kDevice);
    if (!box)
      return;
    box->clearItems();
    box->selection = -1;
    box->text.clear();
    for (size_t position = 0; position < m_devices.size(); ++position) {
      const DeviceEntry& d = m_devices[position];
      if (d.unusable || !(d.capabilities & kCapFax) || d.model.empty())
        continue;
      box->addItem(d.model);
      // With fax devices at positions 1 and 3, the table becomes {1, 3}, and list item 1 leads to
      // device 3.
      m_itemData.push_back(position);
      if (!defaultKey.empty() && plat::equalNoCase(d.key, defaultKey))
        remembered = position;
    }
    for (size_t i = 0; i < m_itemData.size(); ++i)
      if (m_itemData[i] == remembered) {
        box->selection = static_cast<int>(i);
        box->text = box->items[i];
      }
    if (m_itemData.empty())
      box->enabled = false;
  }

  // Whether there is anything to restore: a silenced box, or an option switched off.
  bool restoreTest() const {
    // An option that is off can be restored by itself, so the registry is searched only when both
    // are on.
    if (!m_faxWarning || !m_newFax)
      return true;
    plat::RegKey silenced;
    if (silenced.open(plat::HKEY_LOCAL_MACHINE, kDontShowKey, plat::access::kKeyRead) != 0)
      return false;
    for (const std::string& name : silenced.valueNames())
      if (silenced.readDword(name) == 1u)
        return true;
    return false;
  }

  BOOL OnCommand(plat::WPARAM w, plat::LPARAM) override {
    if (plat::mfc::LOWORD(w) != kRestore || plat::mfc::HIWORD(w) != plat::mfc::BN_CLICKED)
      return plat::mfc::FALSE;
    plat::RegKey silenced;
    // Values that read as numbers are set to 0 rather than deleted, which restoreTest no longer
    // counts as silenced. Closing the dialog with Cancel afterwards does not bring them back.
    if (silenced.open(plat::HKEY_LOCAL_MACHINE, kDontShowKey, kSetValues) == 0)
      for (const std::string& name : silenced.valueNames())
        if (silenced.readDword(name))
          (void)silenced.writeDword(name, 0);
    CheckDlgButton(kWarning, 1);
    CheckDlgButton(kNewFax, 1);
    // The members must follow the check boxes before saveOptions, which writes the members and
    // does not read the boxes.
    m_faxWarning = m_newFax = 1;
    saveOptions();
    dialog()->enable(kRestore, false);
    return TRUE;
  }

  void saveOptions() {
    plat::RegKey options;
    if (options.open(plat::HKEY_LOCAL_MACHINE, kOptionsKey, kSetValues) != 0)
      return;
    (void)options.writeDword("ShowFaxWarning", m_faxWarning);
    (void)options.writeDword("ShowNewFaxMessage", m_newFax);
    // The retention comes from the list's current selection, so Restore stores a changed selection
    // too. Without a valid selection the stored value stays as it is.
    const int selected = dialog()->control(kRetention) ? dialog()->control(kRetention)->selection : -1;
    if (selected >= 0 && static_cast<size_t>(selected) < std::size(kRetentions))
      (void)options.writeDword("FaxLogRemove", kRetentions[selected].months);
  }

  void OnOK() override {
    m_faxWarning = IsDlgButtonChecked(kWarning) ? 1 : 0;
    m_newFax = IsDlgButtonChecked(kNewFax) ? 1 : 0;
    std::string device;
    const plat::ui::Control* box = dialog()->control(kDevice);
    // The selection is checked against the side table before it leads to a device; with nothing
    // selected, an empty key is written.
    if (box && !m_itemData.empty() && box->selection >= 0 && static_cast<size_t>(box->selection) < m_itemData.size())
      device = m_devices[m_itemData[static_cast<size_t>(box->selection)]].key;
    plat::RegKey devices;
    if (devices.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey, kSetValues) == 0)
      (void)devices.writeString("DefaultFaxDevice", device);
    saveOptions();
    EndDialog(plat::mfc::IDOK);
  }

  uint32_t m_faxWarning = 0, m_newFax = 0, m_retention = 0;
  // The positions in m_itemData refer to this copy of the list, so the two must be rebuilt
  // together.
  std::vector<DeviceEntry> m_devices;
  std::vector<size_t> m_itemData;  // list 1006: the device list position of each item
};

}  // namespace

intptr_t showOptions(plat::HWND owner) {
  ensureDialogResources();
  plat::mfc::AfxSetResourceComponent("svhub4");
  // Stays 0 unless the tool's body runs.
  intptr_t result = 0;
  (void)RunSingleInstanceTool(kOptionsTool, owner, [&] {
    plat::mfc::CWnd parent;
    parent.m_hWnd = owner;
    COptionsDialog dialog(owner ? &parent : nullptr);
    result = dialog.DoModal();
  });
  return result;
}

}  // namespace svhub4::surface
