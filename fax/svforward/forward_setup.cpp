// The "Auto Forward" settings: the main dialog with the sending device, the number to forward to,
// the cover sheet and the page limit; the cover sheet's texts; the notice of what forwarding
// needs. What they write is what the reception service's forwarder reads.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "edit_filters.h"
#include "fax_binder.h"
#include "forward_dialogs.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/gdi.h"
#include "plat/registry.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svcore_keys.h"
#include "svforward.h"

namespace svforward {

namespace ui = plat::ui;
using K = ui::ControlKind;

namespace {

// Reading opens these paths under HKEY_LOCAL_MACHINE, while writing goes through
// svcore::createSharedKey.
constexpr char kForwardKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Auto Forward";
constexpr char kCoverKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Auto Forward\\Cover Sheet";
constexpr char kFaxKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Fax";
constexpr char kNoticeKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Options\\DontShowAgain";
constexpr char kDevicesKey[] = "Software\\Tarvex\\Sorvana4\\Devices";
constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
// An entry with this id makes showHelp do nothing, just as if the control were not listed.
constexpr int kNoHelp = -1;
constexpr uint32_t kColourMenu = 4;  // the system's menu colour behind the thumbnail
constexpr uint16_t kClientManagement = 6;
constexpr uint16_t kCountryId = 11046;

// Context help of the dialogs' controls: control, context id; a control not listed has none.
constexpr uint32_t kMainHelp[] = {3,          0x80660003, 1005,       0x806603ED, 1000,       0x806603E8, 1006,
                                  0x806603EE, 1009,       0x806603F0, 1008,       0x806603F0, 1003,       0x806603EB,
                                  1007,       0x806603EF, 1001,       0x806603E9, 1014,       0x806603E9, 1,
                                  0x80660001, 2,          0x80660002, 0,          0};
// Entries are pairs, and showHelp stops at the pair whose control is 0, so the closing zeros must
// stay last.
constexpr uint32_t kCoverHelp[] = {
    1003, 0x812D03EB, 1017, 0x812D03EB, 1022, 0x812D03FE,        1016, 0x812D03FE,        1011, 0x812D03F3,
    1015, 0x812D03F3, 1020, 0x812D03FC, 1019, 0x812D03FC,        1009, 0x812D03F4,        1018, 0x812D03F4,
    1007, 0x812D03EF, 1013, 0x812D03EF, 1008, 0x812D03F0,        1014, 0x812D03F0,        1006, 0x812D03EE,
    1012, 0x812D03EE, 1021, 0x812D03F1, 1023, 0x812D03F1,        1024, 0x812D03F2,        1025, 0x812D03F2,
    1,    0x80660001, 2,    0x80660002, 1010, uint32_t(kNoHelp), 1001, uint32_t(kNoHelp), 0,    0};

// The cover sheet's texts: control, value and the characters kept.
struct CoverField {
  int id;
  const char* value;
  // The cover dialog cuts longer input to this length as it is typed, except for the notes, which
  // go through their own filter.
  size_t limit;
};
// The order is part of the contract: readCover and writeCover match values to fields by index, the
// first eight rows match the labels in registerResources, and the notes must stay last because the
// OK handler takes the last field as the memo.
constexpr CoverField kCoverFields[] = {{kSenderName, "SenderName", 87},
                                       {kSenderFax, "SenderFaxNumber", 47},
                                       {kSenderPhone, "SenderPhoneNumber", 47},
                                       {kSenderCompany, "SenderCompany", 63},
                                       {kRecipientName, "RecipientName", 87},
                                       {kRecipientFax, "RecipientFaxNumber", 47},
                                       {kRecipientPhone, "RecipientPhoneNumber", 47},
                                       {kRecipientCompany, "RecipientCompany", 63},
                                       {kNotes, "Notes", 1680}};

// This has to run before any dialog is made, since the dialogs look up their templates in the
// registered table. The once-flag makes repeated calls harmless to a table already in use.
void registerResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    namespace cf = ui::cf;
    ui::ResourceTable t;
    // The numbers are the ids passed to text(). String 106 needs its two "%d" in the order
    // columns, rows, because formatCounts fills them by position.
    t.strings = {{1, "Auto Forward"},
                 {100, "You must enter a name of device."},
                 {101, "You must enter a fax number."},
                 {103, "Please select an amount of pages from 1 to 10."},
                 {105, "SvFax.hlp"},
                 {106,
                  "The text displayed in the notes field of your cover sheet has exceeded the maximum number of "
                  "characters allowed (%d columns X %d rows).\nPlease adjust the notes field and resend the fax."}};
    t.dialogs[kMainDialog] =
        ui::DialogTemplate{"Auto Forward",
                           250,
                           170,
                           "MS Sans Serif",
                           8,
                           {{K::kCheckBox, kEnable, "&Enable Auto Forward", 10, 8, 120, 10, 0},
                            {K::kStatic, 1009, "&Device:", 10, 26, 40, 8, 0},
                            {K::kComboBox, kDevice, "", 55, 24, 185, 60, 0},
                            {K::kStatic, 1001, "&Forward all incoming faxes to this fax number:", 10, 46, 230, 8, 0},
                            {K::kStatic, 1014, "(Include area code and any required prefixes)", 10, 56, 230, 8, 0},
                            {K::kEdit, kFaxNumber, "", 10, 68, 230, 12, 0},
                            {K::kCheckBox, kAddCover, "&Add Cover Sheet", 10, 90, 100, 10, 0},
                            {K::kButton, kConfigure, "Co&nfigure...", 160, 88, 80, 14, 0},
                            {K::kCheckBox, kLimitPages, "&Limit number of pages to", 10, 112, 110, 10, 0},
                            {K::kEdit, kPageLimit, "", 125, 110, 20, 12, 0},
                            {K::kButton, ui::kIdOk, "&OK", 130, 148, 50, 14, cf::kDefault},
                            {K::kButton, ui::kIdCancel, "&Cancel", 190, 148, 50, 14, 0}}};
    std::vector<ui::ControlTemplate> cover{{K::kGroupBox, -1, "Auto Forward Cover Sheet Settings", 5, 5, 290, 250, 0},
                                           {K::kStatic, 1017, "Co&ver Sheet Style:", 12, 20, 80, 8, 0},
                                           {K::kComboBox, kTemplate, "", 95, 18, 120, 80, 0},
                                           {K::kButton, kThumbnail, "", 222, 36, 66, 93, 0}};
    // Eight rows of 18 units run from 40 to 166 and leave y at 184, so the notes' label lands at
    // 186 and their edit field at 204. Another row moves these down, but not the group box or the
    // buttons, which have fixed positions.
    int y = 40;
    const char* labels[] = {
        "Sender &Name:",    "Sender &Fax Number:",    "Sender &Phone Number:",    "Sender Co&mpany:",
        "Recipient N&ame:", "Recipient Fa&x Number:", "Recipient P&hone Number:", "Recipient Compan&y:"};
    // These ids run parallel to the labels above and to the first eight entries of kCoverFields;
    // changing one order alone would put a label beside the wrong field.
    const int labelIds[] = {1012, 1014, 1021, 1013, 1018, 1019, 1024, 1015};
    for (size_t i = 0; i < 8; ++i, y += 18) {
      cover.push_back({K::kStatic, labelIds[i], labels[i], 12, y + 2, 90, 8, 0});
      cover.push_back({K::kEdit, kCoverFields[i].id, "", 105, y, 110, 12, 0});
    }
    cover.push_back({K::kStatic, 1016,
                     "Not&es Field (will appear the same on all forward cover sheets):     Press Ctrl+Enter to add a "
                     "line.",
                     12, y + 2, 270, 16, 0});
    cover.push_back({K::kEdit, kNotes, "", 12, y + 20, 273, 40, 0});
    cover.push_back({K::kButton, ui::kIdOk, "&OK", 180, 262, 50, 14, cf::kDefault});
    cover.push_back({K::kButton, ui::kIdCancel, "&Cancel", 240, 262, 50, 14, 0});
    t.dialogs[kCoverDialog] =
        ui::DialogTemplate{"Configure Auto Forward Cover Sheet", 300, 282, "MS Sans Serif", 8, std::move(cover)};
    t.dialogs[kNoticeDialog] = ui::DialogTemplate{
        "Auto Forward",
        260,
        170,
        "MS Sans Serif",
        8,
        {{K::kStatic, 1011, "Leave your computer on.", 40, 10, 210, 12, 0},
         {K::kStatic, -1, "In order for the Auto Forward feature to work correctly, please note the following:", 10, 28,
          240, 16, 0},
         {K::kStatic, -1,
          "- Your computer must be turned on, and set to \"Send to PC\" in the When Computer is On option in Device "
          "Setup for Receive Fax.",
          10, 46, 240, 24, 0},
         {K::kStatic, -1,
          "- You may want to limit the size of the fax by specifying a maximum number of pages to be forwarded by "
          "setting the Limit number of pages to 10 or less.",
          10, 72, 240, 24, 0},
         {K::kStatic, -1, "- Your forwarded fax may otherwise not be sent successfully.", 10, 98, 240, 10, 0},
         {K::kStatic, -1,
          "- If your system has Hibernate and System standby options, please ensure those settings are disabled in "
          "Power Options Properties.",
          10, 110, 240, 24, 0},
         {K::kCheckBox, kDontShowAgain, "&Don't show this again.", 10, 148, 120, 10, 0},
         {K::kButton, ui::kIdOk, "&OK", 200, 146, 50, 14, cf::kDefault}}};
    ui::registerResources(kComponent, std::move(t));
  });
}

// An unknown id gives an empty text rather than an error.
std::string text(int id) { return ui::loadString(kComponent, id).value_or(""); }

// The key is the device's subkey name, which is what the settings store; the model is what the
// user sees and what deviceCountry opens.
struct Device {
  std::string key, model;
};

// A device is listed only if it has both a fax driver and a model; the driver's value itself is
// not used. Without the devices' key the list is empty.
std::vector<Device> faxDevices() {
  std::vector<Device> out;
  plat::RegKey all;
  if (all.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey) != 0)
    return out;
  for (const std::string& key : all.subKeyNames()) {
    plat::RegKey d;
    // Keys of more than 14 characters and those that cannot be opened are passed over, and the
    // rest are still listed.
    if (key.size() > 14 || d.open(all.get(), key) != 0)
      continue;
    auto driver = d.readString("FaxDriver");
    auto model = d.readString("MDL");
    if (driver && model)
      out.push_back({key, model->substr(0, 259)});
  }
  return out;
}

// Writes the values into the key, made with the fax settings' key first; failures go unreported.
template <class F>
void writeKey(const char* path, F&& write) {
  plat::RegKey fax, k;
  (void)svcore::createSharedKey(fax, kFaxKey);  // the key below is made either way
  // The callback runs only when the key itself was made or opened, so it can write without
  // checking.
  if (svcore::createSharedKey(k, path) == 0)
    write(k);
}

// The country code of the device, for its fax-number rules; 1 when it cannot be read.
int32_t deviceCountry(const std::string& model) {
  // Starting with 1 gives every failed step below the same result. The steps are nested so that
  // each one that succeeded is undone in reverse order.
  int32_t country = 1;
  if (model.empty() || Svsif_LoadFromSystem() == 0)
    return country;
  plat::Handle mutex;
  if (SvFaxProcess_Open(&mutex) == 0) {
    if (Svsif_Initialize(mutex) == 0) {
      SVSIF_HANDLE h = nullptr;
      if (Svsif_OpenDevice(kClientManagement, model.c_str(), &h, mutex) == 0 && h) {
        // The device returns the code as four bytes, lowest first: 2C 00 00 00 is 44.
        uint8_t value[4] = {};
        if (Svsif_GetDeviceData(h, kCountryId, 3, 4, value, mutex) == 0)
          country = static_cast<int32_t>(plat::loadLe32(value, 0));
        (void)Svsif_CloseDevice(h, mutex);
      }
      (void)Svsif_Shutdown(mutex);
    }
    (void)SvFaxProcess_Close(mutex);
  }
  // This pairs with the successful load at the top and so runs whichever inner step failed.
  Svsif_UnloadFromSystem();
  return country;
}

// The cover-sheet library with a session, as dialog 301 uses it; without it the dialog has no
// templates and no thumbnail.
class CoverLibrary {
 public:
  // If the library loads but gives no session, it is unloaded at once. The other methods test the
  // session and do without the library when there is none.
  CoverLibrary() {
    if (SvCover_Load(&m_binding) && SvCover_OpenSession(&m_binding, 0) != 0)
      SvCover_Unload(&m_binding);
  }
  ~CoverLibrary() {
    // The session is closed first, because closing it needs the library still loaded.
    if (m_binding.module) {
      (void)SvCover_CloseSession(&m_binding);
      SvCover_Unload(&m_binding);
    }
  }
  // A copy would close the same session and unload the same library a second time.
  CoverLibrary(const CoverLibrary&) = delete;
  CoverLibrary& operator=(const CoverLibrary&) = delete;

  // The templates' names, in the index's order.
  std::vector<std::string> templates() {
    std::vector<std::string> names;
    uint32_t size = 0;
    // The first call, with no buffer, asks for the size; the second fetches the list into a buffer
    // one byte larger.
    if (!m_binding.session || SvCover_GetAllTemplates(&m_binding, nullptr, &size) <= 0 || size == 0)
      return names;
    std::string all(size + 1, '\0');
    uint32_t room = size + 1;
    (void)SvCover_GetAllTemplates(&m_binding, all.data(), &room);
    // The text is cut to the smaller of the two reported sizes, which drops the extra byte.
    all.resize(std::min<size_t>(room, size));
    // Names are separated by semicolons and empty ones are skipped: "A;;B;" gives A and B. For a
    // last name without a semicolon, find returns npos and the minimum turns it into the end of
    // the text.
    for (size_t at = 0; at < all.size();) {
      const size_t end = std::min(all.find(';', at), all.size());
      if (end > at)
        names.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }
  // The template's memo columns and rows; 0 and 0 when unknown.
  std::pair<int32_t, int32_t> memoSize(const std::string& name) {
    int32_t columns = 0, rows = 0;
    // A negative result clears both numbers, so a half-filled pair does not get out. Zero later
    // switches off the size check of the notes.
    if (m_binding.session && SvCover_GetTemplateMemoSize(&m_binding, name.c_str(), &columns, &rows) < 0)
      columns = rows = 0;
    return {columns, rows};
  }
  // The thumbnail shows whatever was loaded last, so a new choice must be loaded before it is
  // drawn.
  void load(const std::string& name) {
    if (m_binding.session)
      (void)SvCover_LoadTemplate(&m_binding, name.c_str());
  }
  // Page 1 of the loaded template drawn into a picture of the button's size on the menu colour.
  std::shared_ptr<const plat::gdi::Bitmap> thumbnail(int32_t width, int32_t height, bool selected) {
    // A button without extent still gets a picture of at least one pixel each way.
    auto picture = plat::gdi::Bitmap::create(std::max(width, 1), std::max(height, 1), 24);
    if (!picture)
      return nullptr;
    picture->fill(ui::getSysColor(kColourMenu));
    // With no template selected, or no session, the picture stays plain background. The drawing
    // context lives in this block so that it is gone before the picture is moved out.
    if (selected && m_binding.session) {
      auto dc = plat::gdi::Dc::onBitmap(*picture);
      const SVCOVER_RECT r{0, 0, width, height};
      (void)SvCover_RenderTemplate(&m_binding, dc.get(), 1, &r);
    }
    return std::make_shared<const plat::gdi::Bitmap>(std::move(*picture));
  }

 private:
  SvCoverBinding m_binding{};
};

// The cover sheet's values, as dialog 301 shows them: the texts, then the template's name, the
// first template when none is stored.
std::vector<std::string> readCover(CoverLibrary& library) {
  // The result has ten entries: the nine of kCoverFields in their order, then the template's name
  // at the back. Both the dialog and writeCover rely on this layout.
  std::vector<std::string> values;
  plat::RegKey k;
  const bool open = k.open(plat::HKEY_LOCAL_MACHINE, kCoverKey) == 0;
  // When the key cannot be opened each text is empty, but the entries are still there, so indexing
  // stays valid.
  for (const CoverField& f : kCoverFields)
    values.push_back(open ? k.readString(f.value).value_or("").substr(0, f.id == kNotes ? 1680 : 259) : "");
  values.push_back(open ? k.readString("TemplateName").value_or("").substr(0, 259) : "");
  // The library is asked only when no name is stored; if it has no templates, the name stays
  // empty.
  if (values.back().empty()) {
    const std::vector<std::string> names = library.templates();
    if (!names.empty())
      values.back() = names.front();
  }
  return values;
}

// Expects the layout readCover returns. A value that cannot be written does not stop the ones
// after it.
void writeCover(const std::vector<std::string>& values) {
  writeKey(kCoverKey, [&](plat::RegKey& k) {
    for (size_t i = 0; i < std::size(kCoverFields); ++i)
      (void)k.writeString(kCoverFields[i].value, values[i]);
    (void)k.writeString("TemplateName", values.back());
  });
}

// The help file in the program folder.
std::string helpFile() {
  plat::RegKey k;
  std::string folder;
  if (k.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) == 0)
    folder = k.readString("ProgramFolder").value_or("").substr(0, 259);
  // The separator follows the folder's own style: "C:\Fax" gives "C:\Fax\SvFax.hlp" and "/opt/fax"
  // gives "/opt/fax/SvFax.hlp". An empty folder leaves the bare file name.
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
    folder += folder.front() == '/' ? '/' : '\\';
  return folder + text(105);
}

// The loop decides whether the control has help; the whole table is then handed on, because the
// help system looks up the context id in it by control.
void showHelp(const ui::Dialog& d, int control, const uint32_t* pairs) {
  for (const uint32_t* p = pairs; *p; p += 2)
    if (int(p[0]) == control && p[1] != uint32_t(kNoHelp)) {
      (void)ui::winHelp(d.hwnd(), helpFile(), ui::help::kWmHelp, control, pairs);
      return;
    }
}

// The message's two "%d" filled with the numbers in turn.
std::string formatCounts(std::string message, int32_t first, int32_t second) {
  // Each pass replaces the first "%d" still left, so 40 and 10 turn "%d columns X %d rows" into
  // "40 columns X 10 rows". A number without a place left is dropped.
  for (const int32_t n : {first, second})
    if (const size_t at = message.find("%d"); at != std::string::npos)
      message.replace(at, 2, std::to_string(n));
  return message;
}

// No selection and an index outside the list both give an empty string, which the callers take as
// "no template".
std::string selectedItem(const ui::Dialog& d, int id) {
  const ui::Control* c = d.control(id);
  if (!c || c->selection < 0 || static_cast<size_t>(c->selection) >= c->items.size())
    return {};
  return c->items[static_cast<size_t>(c->selection)];
}

void runCoverDialog() {
  const ui::ResourceTable* table = ui::resourcesOf(kComponent);
  CoverLibrary library;
  std::vector<std::string> values = readCover(library);
  std::pair<int32_t, int32_t> memo{0, 0};
  faxedit::FilteredEdit memoEdit(faxedit::EditRule::kMemo, 1680);
  // The thumbnail of the selected template, which is loaded first when the selection changed.
  auto drawThumbnail = [&](ui::Dialog& dlg, bool reload) {
    const std::string name = selectedItem(dlg, kTemplate).substr(0, 63);
    if (!name.empty()) {
      memo = library.memoSize(name);
      memoEdit.setColumns(memo.first);
      if (reload)
        library.load(name);
    }
    const plat::gdi::Rect r = dlg.pixelRect(kThumbnail);
    dlg.edit(kThumbnail)->picture = library.thumbnail(r.width(), r.height(), !name.empty());
  };
  auto d = ui::Dialog::create(table->dialogs.at(kCoverDialog), 0, [&](ui::Dialog& dlg, const ui::Notification& n) {
    switch (n.code) {
      case ui::Notify::kInit: {
        for (size_t i = 0; i < std::size(kCoverFields); ++i)
          dlg.setText(kCoverFields[i].id, values[i]);
        const std::vector<std::string> names = library.templates();
        int selected = names.empty() ? -1 : 0;
        for (size_t i = 0; i < names.size(); ++i) {
          dlg.edit(kTemplate)->addItem(names[i]);
          if (names[i] == values.back())
            selected = static_cast<int>(i);
        }
        if (selected >= 0)
          dlg.select(kTemplate, selected);
        memoEdit.attach(&dlg, kNotes, 1, plat::GetACP());
        drawThumbnail(dlg, true);
        return true;
      }
      case ui::Notify::kSelChange:
        if (n.id == kTemplate)
          drawThumbnail(dlg, true);
        return true;
      case ui::Notify::kChanged:
        if (n.id == kNotes) {
          (void)memoEdit.changed();
          return true;
        }
        for (const CoverField& f : kCoverFields)
          if (n.id == f.id && dlg.text(f.id).size() > f.limit)
            dlg.setText(f.id, dlg.text(f.id).substr(0, f.limit));
        return true;
      case ui::Notify::kHelp:
        showHelp(dlg, n.id, kCoverHelp);
        return true;
      case ui::Notify::kClicked:
        if (n.id == ui::kIdOk) {
          for (size_t i = 0; i < std::size(kCoverFields); ++i)
            values[i] = dlg.text(kCoverFields[i].id);
          const std::string name = selectedItem(dlg, kTemplate);
          if (!name.empty() && memo.first > 0 && memo.second > 0) {
            const auto [lines, longest] = faxedit::memoExtent(values[std::size(kCoverFields) - 1]);
            if (longest > size_t(memo.first) || lines > size_t(memo.second)) {
              const std::string shown = formatCounts(text(106), memo.first, memo.second);
              (void)plat::MessageBox(dlg.hwnd(), shown.c_str(), text(1).c_str(), plat::mb::kOk);
              (void)dlg.setFocus(kNotes);
              return true;
            }
          }
          values.back() = name;
          writeCover(values);
          dlg.end(ui::kIdOk);
        } else if (n.id == ui::kIdCancel) {
          dlg.end(ui::kIdCancel);
        }
        return true;
      default:
        return false;
    }
  });
  if (d)
    (void)d->runModal();
  memoEdit.detach();
}

// A stored value other than 0 suppresses the notice. A missing key or value reads as 0, so the
// notice appears until the user ticks the box.
void runNotice() {
  plat::RegKey k;
  const uint32_t shown = k.open(plat::HKEY_LOCAL_MACHINE, kNoticeKey) == 0 ? k.readDword("AutoForward").value_or(0) : 0;
  if (shown != 0)
    return;
  const ui::ResourceTable* table = ui::resourcesOf(kComponent);
  auto d = ui::Dialog::create(table->dialogs.at(kNoticeDialog), 0, [](ui::Dialog& dlg, const ui::Notification& n) {
    if (n.code == ui::Notify::kClicked && n.id == ui::kIdOk) {
      const int check = dlg.checked(kDontShowAgain);
      plat::RegKey o;
      // Both states are written: OK without the tick stores 0, which keeps the notice coming.
      if (svcore::createSharedKey(o, kNoticeKey) == 0)
        (void)o.writeDword("AutoForward", check ? 1 : 0);  // unwritten, the notice shows again
      dlg.end(ui::kIdOk);
      return true;
    }
    return false;
  });
  if (d)
    (void)d->runModal();
}

// The constructor reads the settings into the members, the notifications show them, and confirm
// writes them back. Cancel discards the changes of this dialog, but cover texts confirmed in the
// inner dialog are already stored by then.
class ForwardDialog {
 public:
  // If the key cannot be opened, the members keep their defaults: everything off, no number and a
  // limit of 5.
  ForwardDialog() : m_devices(faxDevices()) {
    plat::RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, kForwardKey) != 0)
      return;
    m_enable = k.readDword("Enable").value_or(0);
    m_deviceKey = k.readString("DeviceKey").value_or("");
    m_faxNumber = k.readString("FaxNumber").value_or("").substr(0, 120);
    m_cover = k.readDword("EnableCoverSheet").value_or(0);
    m_limitPages = k.readDword("EnableLimitPages").value_or(0);
    m_limit = k.readDword("LimitPages").value_or(0);
    // The dialog accepts 1 to 10, so a stored 0 or 12 is shown as 5.
    if (m_limit == 0 || m_limit > 10)
      m_limit = 5;
  }

  void run() {
    const ui::ResourceTable* table = ui::resourcesOf(kComponent);
    auto d = ui::Dialog::create(table->dialogs.at(kMainDialog), 0,
                                [this](ui::Dialog& dlg, const ui::Notification& n) { return notify(dlg, n); });
    if (d)
      (void)d->runModal();
    // The two filters are members and outlive the local dialog they point to, so they are detached
    // before run returns.
    m_faxEdit.detach();
    m_limitEdit.detach();
  }

 private:
  bool notify(ui::Dialog& d, const ui::Notification& n) {
    switch (n.code) {
      case ui::Notify::kInit: {
        d.setCheck(kEnable, m_enable ? 1 : 0);
        // The first device is shown when the stored key matches none in the list.
        int selected = 0;
        // The items are added in the order of m_devices, because confirm uses the selected
        // position as an index into it.
        for (size_t i = 0; i < m_devices.size(); ++i) {
          d.edit(kDevice)->addItem(m_devices[i].model);
          if (m_devices[i].key == m_deviceKey)
            selected = static_cast<int>(i);
        }
        if (!m_devices.empty())
          d.select(kDevice, selected);
        // The country code of the device shown first; another choice does not read it again.
        const int32_t country = deviceCountry(m_devices.empty() ? std::string() : m_devices[size_t(selected)].model);
        // Each filter is attached before its text is set, so the initial value goes through the
        // filter as well.
        m_faxEdit.attach(&d, kFaxNumber, country, plat::GetACP());
        m_faxEdit.set(m_faxNumber);
        d.setCheck(kAddCover, m_cover ? 1 : 0);
        d.setCheck(kLimitPages, m_limitPages ? 1 : 0);
        m_limitEdit.attach(&d, kPageLimit, country, plat::GetACP());
        m_limitEdit.set(std::to_string(m_limit));
        // This reads the three check boxes and therefore has to come after they have been set.
        enableControls(d);
        return true;
      }
      case ui::Notify::kChanged:
        if (n.id == kFaxNumber)
          (void)m_faxEdit.changed();
        else if (n.id == kPageLimit)
          (void)m_limitEdit.changed();
        return true;
      case ui::Notify::kHelp:
        showHelp(d, n.id, kMainHelp);
        return true;
      case ui::Notify::kKillFocus:
        // Leaving the field empty restores 5, the same default the constructor uses.
        if (n.id == kPageLimit && d.text(kPageLimit).empty())
          m_limitEdit.set("5");
        return true;
      case ui::Notify::kClicked:
        if (n.id == kEnable || n.id == kAddCover || n.id == kLimitPages)
          enableControls(d);
        else if (n.id == kConfigure)
          runCoverDialog();
        else if (n.id == ui::kIdOk)
          confirm(d);
        else if (n.id == ui::kIdCancel)
          d.end(ui::kIdCancel);
        return true;
      default:
        return false;
    }
  }

  // The first box governs all the others. Configure and the page limit also need their own box:
  // with forwarding on and the cover sheet off, Configure stays grey although its box can be
  // ticked.
  void enableControls(ui::Dialog& d) {
    const bool on = d.checked(kEnable) != 0;
    for (int id : {1009, kDevice, 1001, 1014, kAddCover, kLimitPages})
      (void)d.enable(id, on);
    (void)d.enable(kFaxNumber, on);
    (void)d.enable(kConfigure, on && d.checked(kAddCover) != 0);
    (void)d.enable(kPageLimit, on && d.checked(kLimitPages) != 0);
  }

  // The caller returns straight after this without ending the dialog, so it stays open with the
  // focus on the field to correct.
  void refuse(ui::Dialog& d, int string, int focus) {
    (void)plat::MessageBox(d.hwnd(), text(string).c_str(), text(1).c_str(), plat::mb::kOk);
    (void)d.setFocus(focus);
  }

  // The checks apply only when forwarding is switched on; switched off, the dialog stores
  // incomplete settings too, so they are there the next time.
  void confirm(ui::Dialog& d) {
    const bool enable = d.checked(kEnable) != 0;
    const int device = d.control(kDevice)->selection;
    const std::string number = d.text(kFaxNumber);
    const bool limitPages = d.checked(kLimitPages) != 0;
    // std::stoi throws on an empty text, so an empty field is taken as 0.
    const int limit = d.text(kPageLimit).empty() ? 0 : std::stoi(d.text(kPageLimit));
    if (enable) {
      if (device < 0)
        return refuse(d, 100, kDevice);
      if (number.empty())
        return refuse(d, 101, kFaxNumber);
      // With the limit ticked, 1 and 10 pass and 0 and 11 are refused. Unticked, the number is not
      // checked but is still stored.
      if (limitPages && (limit < 1 || limit > 10))
        return refuse(d, 103, kPageLimit);
    }
    // With no device selected, the key read at the start is kept and written back unchanged.
    if (device >= 0 && static_cast<size_t>(device) < m_devices.size())
      m_deviceKey = m_devices[static_cast<size_t>(device)].key;
    const bool cover = d.checked(kAddCover) != 0;
    writeKey(kForwardKey, [&](plat::RegKey& k) {
      (void)k.writeDword("Enable", enable ? 1 : 0);
      (void)k.writeDword("Type", 0);
      (void)k.writeString("DeviceKey", m_deviceKey);
      (void)k.writeString("FaxNumber", number);
      (void)k.writeDword("EnableCoverSheet", cover ? 1 : 0);
      (void)k.writeDword("EnableLimitPages", limitPages ? 1 : 0);
      (void)k.writeDword("LimitPages", static_cast<uint32_t>(limit));
    });
    // Reading and writing back looks idle, but it creates missing values and stores the first
    // template's name if none was chosen, so forwarding works from a full set even if Configure
    // was not opened.
    if (cover) {
      CoverLibrary library;
      writeCover(readCover(library));  // the cover sheet's values exist, as its dialog would leave them
    }
    // The settings are already stored when the notice appears, so it informs and cannot undo them.
    if (enable)
      runNotice();
    d.end(ui::kIdOk);
  }

  std::vector<Device> m_devices;
  // The limit of 120 matches the length to which the constructor cuts the stored number, and two
  // digits are enough for the highest limit, 10.
  faxedit::FilteredEdit m_faxEdit{faxedit::EditRule::kFaxNumber, 120}, m_limitEdit{faxedit::EditRule::kDigits, 2};
  uint32_t m_enable = 0, m_cover = 0, m_limitPages = 0, m_limit = 5;
  std::string m_deviceKey, m_faxNumber;
};

}  // namespace
}  // namespace svforward

// The resources are registered before the dialog object exists, because run looks them up. The
// result is 0 whether the user confirmed or cancelled, so it does not tell a caller if anything
// changed.
extern "C" uint32_t SvForwardSetup() {
  plat::guardExportVoid([] {
    svforward::registerResources();
    svforward::ForwardDialog dialog;
    dialog.run();
  });
  return 0;
}
