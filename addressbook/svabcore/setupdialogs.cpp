// The "Address Books" and "Register Address Book" dialogs.
#include "setupdialogs.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "plat/files.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "profadmin.h"
#include "props.h"
#include "servicelist.h"
#include "svabhelp.h"

namespace fs = std::filesystem;

namespace svab {
namespace {

// Shows the two dialogs for a profile's address books: one lists the services and registers,
// deletes or edits them, the other picks an installed service to add. Strings and templates are
// registered on first use, and a callback set at load time lets profile administration open the
// first dialog. AddressBooks turns notifications into calls on the service administrator and keeps
// a vector of service records in step with the list box. Registering runs the second dialog, which
// returns a service name only if the support files are found; CreateMsgService then adds it.
constexpr const char* kComponent = "svabcore";
constexpr int kMsgExists = 4, kMsgAddFailed = 5, kMsgNoMemory = 8, kMsgMissingFile = 11, kMsgNoSupportFiles = 12,
              kMsgEmptySupportFiles = 13, kMsgCaption = 53, kHelpName = 55;

void registerOwnResources() {
  static std::once_flag once;
  // Repeated calls are harmless and cheap, so each function that needs a string or template simply
  // calls this first.
  std::call_once(once, [] {
    using K = plat::ui::ControlKind;
    namespace cf = plat::ui::cf;
    plat::ui::ResourceTable t;
    t.strings = {{kMsgExists, "The selected Address Book already exists."},
                 {kMsgAddFailed, "Failed to add the Address Book."},
                 {kMsgNoMemory, "Failed to register the Address Book due to insufficient memory."},
                 {kMsgMissingFile, "Missing the service support file of the selected Address Book."},
                 {kMsgNoSupportFiles, "There are no service support file properties."},
                 {kMsgEmptySupportFiles, "There are no service support file properties."},
                 {kMsgCaption, "Register Address Book"},
                 {kHelpName, "SvFax.hlp"}};
    t.dialogs[kAddressBooksDialog] =
        plat::ui::DialogTemplate{"Address Books",
                                 230,
                                 130,
                                 "MS Sans Serif",
                                 8,
                                 {{K::kStatic, kBooksLabel, "Address Book &List:", 7, 7, 150, 9, 0},
                                  {K::kListBox, kServiceList, "", 7, 18, 156, 105, 0},
                                  {K::kButton, kRegisterButton, "&Register...", 172, 18, 50, 14, 0},
                                  {K::kButton, kDeleteButton, "&Delete", 172, 36, 50, 14, 0},
                                  {K::kButton, kEditButton, "&Edit...", 172, 54, 50, 14, 0},
                                  {K::kButton, plat::ui::kIdOk, "OK", 172, 91, 50, 14, cf::kDefault},
                                  {K::kButton, plat::ui::kIdCancel, "Cancel", 172, 109, 50, 14, 0}}};
    t.dialogs[kRegisterDialog] =
        plat::ui::DialogTemplate{"Register Address Book",
                                 210,
                                 110,
                                 "MS Sans Serif",
                                 8,
                                 {{K::kStatic, kAvailableLabel, "Available Address &Books:", 7, 7, 140, 9, 0},
                                  {K::kListBox, kServiceList, "", 7, 18, 140, 85, 0},
                                  {K::kButton, plat::ui::kIdOk, "OK", 153, 18, 50, 14, cf::kDefault},
                                  {K::kButton, plat::ui::kIdCancel, "Cancel", 153, 36, 50, 14, 0}}};
    plat::ui::registerResources(kComponent, std::move(t));
  });
}

std::string text(int id) {
  registerOwnResources();
  // An unknown identifier gives an empty string, not an error.
  return plat::ui::loadString(kComponent, id).value_or("");
}

void message(plat::HWND owner, int id, uint32_t icon) {
  (void)plat::MessageBox(owner, text(id).c_str(), text(kMsgCaption).c_str(), plat::mb::kOk | icon);
}

std::string helpPath() { return svabprov::helpPath(text(kHelpName), 258); }

void help(const plat::ui::Dialog& d, int control, const std::vector<uint32_t>& pairs) {
  // -1 means that the request belongs to no control, so there is no topic to show.
  if (control == -1)
    return;
  (void)plat::ui::winHelp(d.hwnd(), helpPath(), plat::ui::help::kWmHelp, control, pairs.data());
}

// Places the dialog in the middle of the screen: at a screen width of 800 and a dialog width of
// 400 pixels, the left edge is at 200. The two zeros are width and height, which kNoSize tells the
// call to ignore.
void centre(plat::ui::Dialog& d) {
  const auto screen = plat::ui::screen();
  const auto size = d.pixelSize();
  (void)plat::ui::setWindowPos(d.hwnd(), (screen.width - size.cx) / 2, (screen.height - size.cy) / 2, 0, 0,
                               plat::ui::swp::kNoSize | plat::ui::swp::kNoZOrder);
}

// The 20-byte item record of a service: its UID and its resource flags.
struct ServiceItem {
  MAPIUID uid{};
  uint32_t flags = 0;
};

// Expects the columns in the order set by serviceRows: name, UID, flags. A row without a name or a
// 16-byte UID is rejected, because it could be neither shown nor addressed. Missing flags count as
// 0, which leaves both deleting and editing allowed.
bool readServiceRow(const SPropValue* v, uint32_t n, std::string& name, ServiceItem& item) {
  if (n < 3 || v[0].ulPropTag != PR_DISPLAY_NAME || v[1].ulPropTag != PR_SERVICE_UID || v[1].Value.bin.cb != 16)
    return false;
  name = v[0].Value.lpszA ? v[0].Value.lpszA : "";
  std::memcpy(item.uid.ab, v[1].Value.bin.lpb, 16);
  item.flags = v[2].ulPropTag == PR_RESOURCE_FLAGS ? static_cast<uint32_t>(v[2].Value.l) : 0;
  return true;
}

// The service table's rows (all, or the first only).
HRESULT serviceRows(IUABServiceAdmin* services, bool firstOnly, std::vector<std::pair<std::string, ServiceItem>>& out) {
  IMAPITable* raw = nullptr;
  if (HRESULT h = services->GetMsgServiceTable(0, &raw); failed(h))
    return h;
  if (!raw)
    return E_FAIL;
  // Releases the table on every way out, including the early returns on errors.
  struct Release {
    IMAPITable* t;
    ~Release() { t->Release(); }
  } release{raw};
  if (HRESULT h = raw->SeekRow(BOOKMARK_BEGINNING, 0, nullptr); failed(h))
    return h;
  // SPropTagArray ends in an array of variable length, so the block is sized for exactly three
  // tags.
  uint8_t tagBlock[sizeOfTagArray(3)];
  auto* tags = reinterpret_cast<SPropTagArray*>(tagBlock);
  tags->cValues = 3;
  tags->aulPropTag[0] = PR_DISPLAY_NAME;
  tags->aulPropTag[1] = PR_SERVICE_UID;
  tags->aulPropTag[2] = PR_RESOURCE_FLAGS;
  if (HRESULT h = raw->SetColumns(tags, 0); failed(h))
    return h;
  while (true) {
    SRowSet* rows = nullptr;
    if (HRESULT h = raw->QueryRows(1, 0, &rows); failed(h))
      return h;
    if (!rows)
      break;
    // Noted before the rows are freed, because the loop condition below still needs it.
    const bool none = rows->cRows == 0;
    if (!none) {
      std::string name;
      ServiceItem item;
      // A row that cannot be read is skipped without an error. With firstOnly the result can
      // therefore be empty although the call succeeds, which is why registerService checks for
      // that.
      if (readServiceRow(rows->aRow[0].lpProps, rows->aRow[0].cValues, name, item))
        out.emplace_back(name, item);
    }
    // Rows are fetched and freed one at a time; the name and item were copied before this point.
    UABFreeProws(rows);
    if (none || firstOnly)
      break;
  }
  return S_OK;
}

// A support file is found in the program folder, the system folder or beside svabcore, as the
// file itself or as the library that loading it by name would take.
bool supportFileFound(const std::string& file) {
  std::string name = file;
  // A name without a dot is taken as a library, so "SvProv" is looked up as "SvProv.dll".
  if (name.find('.') == std::string::npos)
    name += ".dll";
  const plat::Machine& machine = plat::Machine::current();
  std::vector<fs::path> folders = {machine.programDir(), machine.systemDir()};
  char own[1024] = {};
  // The library's own folder joins the search only if the module is loaded and its path can be
  // read; otherwise the two machine folders remain.
  if (plat::HMODULE core = plat::GetModuleHandle("svabcore.dll");
      core && plat::GetModuleFileName(core, own, sizeof own) > 0)
    folders.push_back(fs::path(own).parent_path());
  std::string base = name;
  for (auto& c : base)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only the last extension is cut off, and the library form uses the lowercase name: "SvProv.dll"
  // is also found as "libsvprov.so", and "My.Book.dll" as "libmy.book.so". The first form keeps
  // the case as given.
  const size_t dot = base.rfind('.');
  const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  for (const auto& folder : folders) {
    if (plat::files::attributes(plat::Machine::appendWindowsPath(folder, name)).ok() ||
        plat::files::attributes(folder / ("lib" + stem + ".so")).ok())
      return true;
  }
  return false;
}

// State of one run of the "Address Books" dialog. m_items[i] describes the service shown in list
// box item i, so each insertion or removal must be made in both at the same index.
class AddressBooks {
 public:
  explicit AddressBooks(IUABServiceAdmin* services) : m_services(services) {}
  bool handle(plat::ui::Dialog& d, const plat::ui::Notification& n);

 private:
  void update(plat::ui::Dialog& d);
  void registerService(plat::ui::Dialog& d);
  void deleteService(plat::ui::Dialog& d);
  void editService(plat::ui::Dialog& d);
  // Gives -1 for no selection and also for one outside m_items, so any other result can be used as
  // an index without a further check.
  int selected(const plat::ui::Dialog& d) const {
    const plat::ui::Control* c = d.control(kServiceList);
    return c && c->selection >= 0 && c->selection < static_cast<int>(m_items.size()) ? c->selection : -1;
  }

  // Held without a reference of its own, so the caller must keep the administrator alive until the
  // dialog has ended.
  IUABServiceAdmin* m_services;
  std::vector<ServiceItem> m_items;  // beside the list box's items
};

// Brings the buttons in line with the selected service's flags; without a selection both Delete
// and Edit are disabled.
void AddressBooks::update(plat::ui::Dialog& d) {
  const int at = selected(d);
  const uint32_t flags = at >= 0 ? m_items[static_cast<size_t>(at)].flags : 0;
  const bool canDelete = at >= 0 && !(flags & SERVICE_NO_DELETE);
  const bool canEdit = at >= 0 && !(flags & SERVICE_NO_PROPERTIES);
  d.enable(kDeleteButton, canDelete);
  d.enable(kEditButton, canEdit);
  // Focus must not stay on a disabled button. The two checks work as a chain, so their order
  // matters: if neither action is allowed while Delete has the focus, it moves to Edit here and on
  // to OK in the next check.
  if (!canDelete && d.focus() == kDeleteButton) {
    d.setDefaultButton(kEditButton);
    (void)d.setFocus(kEditButton);
  }
  if (!canEdit && d.focus() == kEditButton) {
    d.setDefaultButton(plat::ui::kIdOk);
    (void)d.setFocus(plat::ui::kIdOk);
  }
  ServiceListFile file;
  uint32_t count = 0;
  // The service list is counted again on each update. Registering is offered from two lines up;
  // with none, with one, or when the file cannot be read, the button is disabled.
  d.enable(kRegisterButton, !failed(countServices(file, kServicesSection, &count)) && count >= 2);
}

void AddressBooks::registerService(plat::ui::Dialog& d) {
  std::string name;
  // An empty name can come back even with OK, when nothing was selected, and counts as nothing to
  // do.
  if (!runRegisterDialog(d.hwnd(), name) || name.empty())
    return;
  // The empty display name and source leave naming to the service list and the service:
  // CreateMsgService makes no separate call for an empty source. SERVICE_UI_ALWAYS is passed
  // through to the service's entry function.
  HRESULT h = m_services->CreateMsgService(name.c_str(), "", "", 0, d.hwnd(), SERVICE_UI_ALWAYS);
  if (failed(h)) {
    // A collision means that a single-copy service is already in the profile. Cancelling is the
    // user's own choice and brings no message; other failures get the general one.
    if (h == MAPI_E_COLLISION)
      message(d.hwnd(), kMsgExists, plat::mb::kIconAsterisk);
    else if (h != MAPI_E_USER_CANCEL)
      message(d.hwnd(), kMsgAddFailed, plat::mb::kIconHand);
    return;
  }
  std::vector<std::pair<std::string, ServiceItem>> rows;
  if (failed(serviceRows(m_services, true, rows)) || rows.empty())
    return;
  // The new service stands first in the table.
  const int at = d.edit(kServiceList)->addItem(rows[0].first);
  // Uses the index that the list box returned, so the record lands beside its label wherever the
  // item was placed.
  m_items.insert(m_items.begin() + at, rows[0].second);
  (void)d.select(kServiceList, at);
}

void AddressBooks::deleteService(plat::ui::Dialog& d) {
  const int at = selected(d);
  // Checks the flag itself and does not rely on the button being disabled.
  if (at < 0 || (m_items[static_cast<size_t>(at)].flags & SERVICE_NO_DELETE))
    return;
  // The list changes only after the administrator has deleted the service; on failure both stay as
  // they were.
  if (failed(m_services->DeleteMsgService(&m_items[static_cast<size_t>(at)].uid)))
    return;
  auto list = d.edit(kServiceList);
  list->items.erase(list->items.begin() + at);
  m_items.erase(m_items.begin() + at);
  const int left = static_cast<int>(m_items.size());
  // The selection stays at the same index or moves to the new last item. Deleting index 2 of three
  // leaves two items and selects 1, deleting index 0 keeps 0, and deleting the only item gives -1.
  list->selection = left == 0 ? -1 : std::min(at, left - 1);
}

void AddressBooks::editService(plat::ui::Dialog& d) {
  const int at = selected(d);
  // A double click comes here even while the Edit button is disabled, so this check is what keeps
  // such a service from being configured.
  if (at < 0 || (m_items[static_cast<size_t>(at)].flags & SERVICE_NO_PROPERTIES))
    return;
  ServiceItem& item = m_items[static_cast<size_t>(at)];
  if (failed(m_services->ConfigureMsgService(&item.uid, d.hwnd(), SERVICE_UI_ALWAYS, 0, nullptr)))
    return;
  IProfSect* section = nullptr;
  // The section is opened only after the configuration has finished. It is filled from the
  // administrator's row, so a display name that the service saved through its own section is seen
  // here.
  if (failed(m_services->OpenProfileSection(&item.uid, nullptr, 0, &section)) || !section)
    return;
  uint8_t tagBlock[sizeOfTagArray(3)];
  auto* tags = reinterpret_cast<SPropTagArray*>(tagBlock);
  tags->cValues = 3;
  tags->aulPropTag[0] = PR_DISPLAY_NAME;
  tags->aulPropTag[1] = PR_SERVICE_UID;
  tags->aulPropTag[2] = PR_RESOURCE_FLAGS;
  uint32_t count = 0;
  SPropValue* values = nullptr;
  // A missing name comes back under another tag, and the old label then stays in place.
  if (!failed(section->GetProps(tags, 0, &count, &values)) && values && count >= 1 &&
      values[0].ulPropTag == PR_DISPLAY_NAME && values[0].Value.lpszA) {
    auto list = d.edit(kServiceList);
    list->items[static_cast<size_t>(at)] = values[0].Value.lpszA;
    list->selection = at;
  }
  UABFreeBuffer(values);
  // GetProps and OpenProfileSection both hand something over to this function: the values are
  // freed above and the section reference is given back here.
  section->Release();
}

// Answers true for what it has dealt with. Clicks on OK and Cancel give false and are left to the
// dialog itself.
bool AddressBooks::handle(plat::ui::Dialog& d, const plat::ui::Notification& n) {
  using plat::ui::Notify;
  switch (n.code) {
    case Notify::kInit: {
      centre(d);
      std::vector<std::pair<std::string, ServiceItem>> rows;
      (void)serviceRows(m_services, false, rows);  // without the table the list stays empty
      for (auto& [name, item] : rows) {
        d.edit(kServiceList)->addItem(name);
        // Fills the records in the same pass as the list box, which sets up the matching indexes
        // from the start.
        m_items.push_back(item);
      }
      if (!m_items.empty())
        d.edit(kServiceList)->selection = 0;
      update(d);
      return true;
    }
    case Notify::kSelChange:
      update(d);
      return true;
    case Notify::kDoubleClick:
      editService(d);
      update(d);
      return true;
    case Notify::kClicked:
      if (n.id == kRegisterButton)
        registerService(d);
      else if (n.id == kDeleteButton)
        deleteService(d);
      else if (n.id == kEditButton)
        editService(d);
      else
        return false;
      // Each command can change the selection or the number of services, so the buttons are worked
      // out again afterwards, even when the command failed or was cancelled.
      update(d);
      return true;
    case Notify::kHelp:
      // Pairs of control and help topic, closed by two zeros as WinHelp requires. The label and
      // the list share one topic.
      help(d, n.id,
           {kBooksLabel, 0x0D01, kServiceList, 0x0D01, kRegisterButton, 0x0D02, kDeleteButton, 0x0D04, kEditButton,
            0x0D03, 0, 0});
      return true;
    default:
      return false;
  }
}

// Installs the dialog into profile administration when the library is loaded.
const bool g_installed = [] {
  // Runs during static initialisation and therefore sets only the callback; strings and templates
  // wait until a dialog is opened.
  setAddressBooksDialog(
      [](UIParam window, IUABServiceAdmin* services) { return runAddressBooksDialog(window, services); });
  return true;
}();

}  // namespace

bool runAddressBooksDialog(UIParam window, IUABServiceAdmin* services) {
  // Must come before resourcesOf below, whose result is used without a further check.
  registerOwnResources();
  if (!services)
    return false;
  const plat::ui::DialogTemplate& tmpl = plat::ui::resourcesOf(kComponent)->dialogs.at(kAddressBooksDialog);
  // The handler refers to this object, which lives until the modal run has returned.
  AddressBooks state(services);
  auto d = plat::ui::Dialog::create(
      tmpl, static_cast<plat::HWND>(window),
      [&](plat::ui::Dialog& dlg, const plat::ui::Notification& n) { return state.handle(dlg, n); });
  // True only for OK. Registering, deleting and editing take effect at once through the
  // administrator, so Cancel does not undo them.
  return d && d->runModal() == plat::ui::kIdOk;
}

bool runRegisterDialog(UIParam window, std::string& serviceName) {
  registerOwnResources();
  // Cleared first, so that a cancelled dialog does not leave an earlier name behind.
  serviceName.clear();
  const plat::ui::DialogTemplate& tmpl = plat::ui::resourcesOf(kComponent)->dialogs.at(kRegisterDialog);
  SRowSet* rows = nullptr;
  ServiceListFile file;
  if (failed(readServiceList(file, kServicesSection, &rows)))
    rows = nullptr;  // the box stays empty
  // Declared before the dialog and thus destroyed after it, so the rows stay valid for as long as
  // the handler can use them.
  struct Free {
    SRowSet* r;
    ~Free() { UABFreeProws(r); }
  } freeRows{rows};
  auto d = plat::ui::Dialog::create(tmpl, static_cast<plat::HWND>(window),
                                    [&](plat::ui::Dialog& dlg, const plat::ui::Notification& n) {
                                      using plat::ui::Notify;
                                      if (n.code == Notify::kInit) {
                                        centre(dlg);
                                        // Each row adds an item, if need be with empty text,
                                        // because the selected index is later used as an index
                                        // into the rows.
                                        for (uint32_t i = 0; rows && i < rows->cRows; ++i) {
                                          const SPropValue* v = rows->aRow[i].lpProps;
                                          dlg.edit(kServiceList)->addItem(v[2].Value.lpszA ? v[2].Value.lpszA : "");
                                        }
                                        if (rows && rows->cRows)
                                          dlg.edit(kServiceList)->selection = 0;
                                        return true;
                                      }
                                      if (n.code == Notify::kHelp) {
                                        help(dlg, n.id, {kAvailableLabel, 0x0E01, kServiceList, 0x0E01, 0, 0});
                                        return true;
                                      }
                                      if (n.code != Notify::kClicked || n.id != plat::ui::kIdOk)
                                        return false;
                                      const plat::ui::Control* list = dlg.control(kServiceList);
                                      const int at = list ? list->selection : -1;
                                      // Without a usable selection the dialog still ends with OK
                                      // but returns an empty name, which registerService treats as
                                      // nothing chosen.
                                      if (!rows || at < 0 || at >= static_cast<int>(rows->cRows)) {
                                        serviceName.clear();
                                        dlg.end(plat::ui::kIdOk);
                                        return true;
                                      }
                                      const SPropValue* v = rows->aRow[at].lpProps;
                                      const SPropValue& files = v[6];
                                      // The low 16 bits of a tag hold the property type; PT_ERROR
                                      // there means that the row has no list of support files. As
                                      // with the messages below, returning without end keeps the
                                      // dialog open for another choice.
                                      if ((files.ulPropTag & 0xFFFF) == PT_ERROR) {
                                        message(dlg.hwnd(), kMsgNoSupportFiles, plat::mb::kIconHand);
                                        return true;
                                      }
                                      if (files.Value.MVszA.cValues == 0) {
                                        message(dlg.hwnd(), kMsgEmptySupportFiles, plat::mb::kIconHand);
                                        return true;
                                      }
                                      // All the files must be found; the first one missing stops
                                      // the check with a message. A null entry is looked up as an
                                      // empty name.
                                      for (uint32_t i = 0; i < files.Value.MVszA.cValues; ++i)
                                        if (!supportFileFound(files.Value.MVszA.lp[i] ? files.Value.MVszA.lp[i] : "")) {
                                          message(dlg.hwnd(), kMsgMissingFile, plat::mb::kIconHand);
                                          return true;
                                        }
                                      // Returns the service name, not the text shown in the list,
                                      // since CreateMsgService searches by name. It is limited to
                                      // 64 characters.
                                      serviceName = std::string(v[1].Value.lpszA ? v[1].Value.lpszA : "").substr(0, 64);
                                      dlg.end(plat::ui::kIdOk);
                                      return true;
                                    });
  return d && d->runModal() == plat::ui::kIdOk;
}

}  // namespace svab
