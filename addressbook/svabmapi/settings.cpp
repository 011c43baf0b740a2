// The "Add/Edit Messaging API" dialog: the service's name and the messaging profile it shows,
// with the services of the chosen profile.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/extended_mapi.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svabcore.h"
#include "svabhelp.h"
#include "svabmapi.h"

namespace svabmapi {
namespace {

using namespace plat::mapi;
using K = plat::ui::ControlKind;
namespace cf = plat::ui::cf;

constexpr const char* kComponent = "svabmapi";
constexpr int kMsgNoName = 2, kMsgSaveFailed = 4, kMsgSetFailed = 5, kMsgNoProfile = 6, kMsgCaption = 7, kHelpName = 10;

// Both text() and settingsDialog() call this, so the strings and the template are in place
// whichever runs first. The once flag makes later calls do nothing, and a concurrent call waits
// until the table is registered.
void registerOwnResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    plat::ui::ResourceTable t;
    t.strings = {{kMsgNoName, "Name is not specified."},
                 {kMsgSaveFailed, "Unable to register the Address Book."},
                 {kMsgSetFailed, "Unable to register the Address Book."},
                 {kMsgNoProfile, "Profile is not specified."},
                 {kMsgCaption, "Add/Edit Messaging API"},
                 {kHelpName, "SvFax.hlp"}};
    t.dialogs[kSettingsDialog] = plat::ui::DialogTemplate{
        "Add/Edit Messaging API",
        276,
        181,
        "MS Sans Serif",
        8,
        {{K::kStatic, kNameLabel, "&Name:", 7, 7, 60, 9, 0},
         {K::kEdit, kNameEdit, "", 7, 18, 262, 14, 0},
         {K::kGroupBox, -1, "", 7, 40, 262, 1, 0},
         {K::kStatic, kProfileLabel, "&Specify a Profile for Use:", 7, 48, 200, 9, 0},
         {K::kRadioButton, kUseDefault, "Use Default Profile at Start up", 14, 60, 200, 10, cf::kGroup},
         {K::kRadioButton, kUseSelected, "Select a Profile from the Following", 14, 73, 200, 10, 0},
         {K::kStatic, kProfileNameLabel, "P&rofile Name:", 24, 89, 62, 9, 0},
         {K::kComboBox, kProfileList, "", 90, 87, 179, 80, 0},
         {K::kStatic, kServicesLabel, "The Selected Profile Contains the Following Information Service:", 24, 105, 245,
          9, 0},
         {K::kEdit, kServicesEdit, "", 24, 116, 245, 36, cf::kReadOnly | cf::kMultiLine},
         {K::kGroupBox, -1, "", 7, 157, 262, 1, 0},
         {K::kButton, plat::ui::kIdOk, "OK", 163, 162, 50, 14, cf::kDefault},
         {K::kButton, plat::ui::kIdCancel, "Cancel", 219, 162, 50, 14, 0}}};
    plat::ui::registerResources(kComponent, std::move(t));
  });
}

// An id with no string gives an empty text, so callers never handle a missing value.
std::string text(int id) {
  registerOwnResources();
  return plat::ui::loadString(kComponent, id).value_or("");
}

void message(plat::HWND owner, int id, uint32_t icon) {
  (void)plat::MessageBox(owner, text(id).c_str(), text(kMsgCaption).c_str(), plat::mb::kOk | icon);
}

std::string helpPath() { return svabprov::helpPath(text(kHelpName)); }

// The names of a table's rows, one row at a time, and the row whose flag column is true.
struct Column {
  std::vector<std::string> names;
  // Index into names, not a row number, since rows without a name are skipped; -1 when no row was
  // flagged.
  int flagged = -1;
};
// A flagTag of 0 asks for names only and leaves flagged at -1. A failure part way through returns
// the names read so far, so callers can't tell a short table from an interrupted one.
Column readNames(IMAPITable* table, uint32_t flagTag, FreeProwsFn freeRows) {
  Column out;
  (void)table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  // Laid out as an SPropTagArray: a count, then the tags. With PR_DEFAULT_PROFILE the count is 2
  // and both tags are used; with flagTag 0 the count is 1 and the trailing zero is ignored.
  uint32_t tags[3] = {flagTag ? 2u : 1u, PR_DISPLAY_NAME, flagTag};
  if (failed(table->SetColumns(reinterpret_cast<SPropTagArray*>(tags), 0)))
    return out;
  for (;;) {
    SRowSet* rows = nullptr;
    if (failed(table->QueryRows(1, 0, &rows)) || !rows)
      break;
    // The end of the table is a successful query with no rows. That set must be freed too, so the
    // answer is kept here, before freeRows makes rows unusable.
    const bool none = rows->cRows == 0;
    if (!none) {
      const SRow& row = rows->aRow[0];
      // MAPI marks a column it can't supply by putting an error type in its tag. Comparing the
      // whole tag therefore has to come before reading the matching union member.
      if (row.cValues >= 1 && row.lpProps[0].ulPropTag == PR_DISPLAY_NAME && row.lpProps[0].Value.lpszA) {
        if (flagTag && row.cValues >= 2 && row.lpProps[1].ulPropTag == flagTag && row.lpProps[1].Value.b)
          out.flagged = static_cast<int>(out.names.size());
        out.names.push_back(row.lpProps[0].Value.lpszA);
      }
    }
    freeRows(rows);
    if (none)
      break;
  }
  return out;
}

// Dialog state and its notification handler. The interfaces are borrowed: settingsDialog()
// releases the admin object, and the section stays with its caller. The object must outlive the
// dialog that calls handle().
class Settings {
 public:
  Settings(IProfSect* section, IProfAdmin* admin, FreeBufferFn free, FreeProwsFn freeRows)
      : m_section(section), m_admin(admin), m_free(free), m_freeRows(freeRows) {}

  bool handle(plat::ui::Dialog& d, const plat::ui::Notification& n) {
    using plat::ui::Notify;
    switch (n.code) {
      case Notify::kInit:
        start(d);
        return true;
      case Notify::kSelChange:
        if (n.id == kProfileList)
          showServices(d);
        return true;
      case Notify::kClicked:
        if (n.id == kUseDefault || n.id == kUseSelected) {
          // ok() reads m_choice, not the radio buttons, so it has to follow each click.
          m_choice = n.id;
          enableProfile(d);
          return true;
        }
        if (n.id == plat::ui::kIdOk) {
          ok(d);
          return true;
        }
        return false;
      case Notify::kHelp:
      case Notify::kContextMenu: {
        // WinHelp's table of control id and help topic pairs, ended by a pair of zeros. A label
        // shares the topic of the control it describes.
        static const uint32_t pairs[] = {kNameLabel,
                                         3841,
                                         kNameEdit,
                                         3841,
                                         kProfileLabel,
                                         3844,
                                         kUseDefault,
                                         3844,
                                         kUseSelected,
                                         3844,
                                         kProfileNameLabel,
                                         3844,
                                         kProfileList,
                                         3844,
                                         kServicesLabel,
                                         3845,
                                         kServicesEdit,
                                         3845,
                                         0,
                                         0};
        // For kHelp, an id of -1 is skipped; the group boxes carry that id and have no entry in
        // the table.
        if (n.code == Notify::kContextMenu)  // the right button: the help of the window clicked
          (void)plat::ui::winHelp(d.hwnd(), helpPath(), plat::ui::help::kContextMenu, n.id, pairs);
        else if (n.id != -1)
          (void)plat::ui::winHelp(d.hwnd(), helpPath(), plat::ui::help::kWmHelp, n.id, pairs);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // Fills the name first, then the profile list, and only then the services and radio buttons,
  // which depend on the list's selection.
  void start(plat::ui::Dialog& d) {
    d.edit(kNameEdit)->textLimit = 64;
    uint32_t tags[3] = {2, PR_DISPLAY_NAME, PR_UAB_SOURCE};
    uint32_t count = 0;
    SPropValue* values = nullptr;
    std::string stored;
    bool read = !failed(m_section->GetProps(reinterpret_cast<SPropTagArray*>(tags), 0, &count, &values)) && values;
    if (read) {
      if (count >= 1 && values[0].ulPropTag == PR_DISPLAY_NAME && values[0].Value.lpszA)
        d.setText(kNameEdit, values[0].Value.lpszA);
      if (count >= 2 && values[1].ulPropTag == PR_UAB_SOURCE && values[1].Value.lpszA)
        stored = values[1].Value.lpszA;
    }
    // Freed even when the call failed but still returned a block. The stored name is already
    // copied into a std::string, so it survives this.
    if (values)
      m_free(values);
    if (read) {
      IMAPITable* table = nullptr;
      if (!failed(m_admin->GetProfileTable(0, &table)) && table) {
        Column profiles = readNames(table, PR_DEFAULT_PROFILE, m_freeRows);
        table->Release();
        auto list = d.edit(kProfileList);
        for (const auto& p : profiles.names)
          list->addItem(p);
        // The stored profile is matched without regard to ASCII case: with "Work" and "Home"
        // listed, a stored "home" selects index 1. Without a match the default profile is taken,
        // or row 0 if none is flagged.
        int at = -1;
        for (size_t i = 0; i < profiles.names.size() && !stored.empty(); ++i)
          if (plat::toLowerAscii(profiles.names[i]) == plat::toLowerAscii(stored))
            at = static_cast<int>(i);
        if (at < 0)
          at = profiles.flagged >= 0 ? profiles.flagged : 0;
        list->selection = profiles.names.empty() ? -1 : at;
      }
    }
    // One test covers unreadable properties, a failed profile table and a table without names.
    // Ending here sets a result that settingsDialog() sees through ended(), so the modal loop
    // isn't started.
    if (d.control(kProfileList)->items.empty()) {
      message(d.hwnd(), kMsgNoProfile, 0);
      d.end(plat::ui::kIdCancel);
      return;
    }
    showServices(d);
    // An empty stored name means the default profile; ok() writes the same form back.
    m_choice = stored.empty() ? kUseDefault : kUseSelected;
    d.setCheck(m_choice, 1);
    enableProfile(d);
  }

  void enableProfile(plat::ui::Dialog& d) {
    const bool on = m_choice == kUseSelected;
    for (int id : {kProfileNameLabel, kProfileList, kServicesLabel, kServicesEdit})
      d.enable(id, on);
  }

  // Returns an empty string when nothing valid is selected, which callers take as no profile.
  std::string selectedProfile(const plat::ui::Dialog& d) const {
    const plat::ui::Control* list = d.control(kProfileList);
    if (!list || list->selection < 0 || list->selection >= static_cast<int>(list->items.size()))
      return {};
    return list->items[static_cast<size_t>(list->selection)];
  }

  // The text is cleared first, so an early return can't leave the previous profile's services on
  // display.
  void showServices(plat::ui::Dialog& d) {
    d.setText(kServicesEdit, "");
    const std::string profile = selectedProfile(d);
    IMsgServiceAdmin* services = nullptr;
    if (profile.empty() || failed(m_admin->AdminServices(profile.c_str(), nullptr, 0, 0, &services)) || !services)
      return;
    IMAPITable* table = nullptr;
    if (!failed(services->GetMsgServiceTable(0, &table)) && table) {
      std::string shown;
      // The break goes before every name but the first: "A" and "B" become "A\r\nB", with no empty
      // line at the end.
      for (const auto& name : readNames(table, 0, m_freeRows).names)
        shown += (shown.empty() ? "" : "\r\n") + name;
      d.setText(kServicesEdit, shown);
      table->Release();
    }
    services->Release();
  }

  // Nothing is written until both checks pass, and every failure returns with the dialog still
  // open.
  void ok(plat::ui::Dialog& d) {
    // The cut comes before the trim, so leading blanks count towards the 64: three spaces and 64
    // letters leave 61 letters.
    std::string name = d.text(kNameEdit).substr(0, 64);
    name = plat::trimAscii(name);
    const std::string profile = m_choice == kUseSelected ? selectedProfile(d) : std::string();
    if (name.empty()) {
      message(d.hwnd(), kMsgNoName, plat::mb::kIconAsterisk);
      (void)d.setFocus(kNameEdit);
      return;
    }
    if (m_choice == kUseSelected && profile.empty()) {
      message(d.hwnd(), kMsgNoProfile, plat::mb::kIconAsterisk);
      (void)d.setFocus(kProfileList);
      return;
    }
    // The values only point into name and source, so both strings must live until SetProps
    // returns. The copy in source exists because lpszA needs writable characters and profile is
    // const.
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_DISPLAY_NAME;
    values[0].Value.lpszA = name.data();
    std::string source = profile;
    values[1].ulPropTag = PR_UAB_SOURCE;
    values[1].Value.lpszA = source.data();
    if (failed(m_section->SetProps(2, values, nullptr))) {
      message(d.hwnd(), kMsgSetFailed, plat::mb::kIconHand);
      return;
    }
    // SetProps alone doesn't make the change permanent; this commits it. KEEP_OPEN_READWRITE
    // leaves the caller's section open for further writes.
    if (failed(m_section->SaveChanges(KEEP_OPEN_READWRITE))) {
      message(d.hwnd(), kMsgSaveFailed, plat::mb::kIconHand);
      return;
    }
    d.end(plat::ui::kIdOk);
  }

  IProfSect* m_section;
  IProfAdmin* m_admin;
  FreeBufferFn m_free;
  FreeProwsFn m_freeRows;
  int m_choice = kUseDefault;
};

// Held for the whole life of a dialog, so a call from another thread waits until the first one
// closes.
std::mutex g_oneAtATime;

}  // namespace

// Returns S_OK only when ok() has saved the values. Cancelling, having no profiles and failing to
// create the dialog all give MAPI_E_USER_CANCEL.
HRESULT settingsDialog(UIParam window, IProfSect* section, FreeBufferFn free) {
  if (!section || !free)
    return E_INVALIDARG;
  const auto m = bindMessaging();
  if (!m)
    return MAPI_E_NOT_INITIALIZED;
  std::lock_guard lock(g_oneAtATime);
  registerOwnResources();
  if (HRESULT h = m->initialize(nullptr); failed(h))
    return h;
  IProfAdmin* admin = nullptr;
  // From here on each exit must balance initialize() with uninitialize(). A success that yields no
  // object is turned into E_FAIL, so the caller never sees S_OK for it.
  if (HRESULT h = m->adminProfiles(0, &admin); failed(h) || !admin) {
    m->uninitialize();
    return failed(h) ? h : E_FAIL;
  }
  // Declared before the dialog because the callback captures it by reference.
  Settings state(section, admin, free, m->freeRows);
  const plat::ui::DialogTemplate& tmpl = plat::ui::resourcesOf(kComponent)->dialogs.at(kSettingsDialog);
  auto d = plat::ui::Dialog::create(
      tmpl, static_cast<plat::HWND>(window),
      [&](plat::ui::Dialog& dlg, const plat::ui::Notification& n) { return state.handle(dlg, n); });
  // Stays at cancel if no dialog is created. One that start() has already ended supplies its
  // result without running.
  int result = plat::ui::kIdCancel;
  if (d)
    result = d->ended() ? d->result() : d->runModal();
  // Teardown order matters: the dialog goes first because its callback reaches the admin object,
  // which in turn must be released before MAPI is shut down.
  d.reset();
  admin->Release();
  m->uninitialize();
  return result == plat::ui::kIdOk ? S_OK : MAPI_E_USER_CANCEL;
}

}  // namespace svabmapi
