// The address book dialogs: an entry's properties, the kind of a new entry, and the address book
// that recipients are picked from.
#include "plat/wab_dialogs.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/wab.h"
#include "plat/wab_objects.h"

namespace plat::wab::dialogs {
namespace {

using namespace plat::mapi;
namespace wab = plat::wab;
using K = plat::ui::ControlKind;
namespace cf = plat::ui::cf;
using plat::ui::kIdCancel;
using plat::ui::kIdOk;

// --- Controls ---
constexpr int kName = 1001, kEmail = 1002, kBusinessFax = 1003, kHomeFax = 1004, kMembers = 1005;
// Captions that start() hides or shows have ids of their own; captions nobody addresses carry -1
// in the templates.
constexpr int kEmailLabel = 1012, kBusinessFaxLabel = 1013, kHomeFaxLabel = 1014, kMembersLabel = 1015;
constexpr int kKindLabel = 1020, kKinds = 1021;
constexpr int kContainerLabel = 1030, kContainers = 1031, kEntries = 1032, kTo = 1033, kChosen = 1034, kRemove = 1035,
              kChosenLabel = 1036;
// The second and later recipient wells: their buttons and lists.
constexpr int kWellButtons = 1040, kWellLists = 1050;
// readLayout refuses more wells than this. With six, the later wells use buttons 1041 to 1045 and
// lists 1051 to 1055, so the two id ranges stay apart.
constexpr size_t kMaxWells = 6;

// The first well keeps kTo and kChosen; the well at index 2, for example, gets button 1042 and
// list 1052. wellOfButton and wellOfList map back by trying each well.
int wellButton(size_t well) { return well == 0 ? kTo : kWellButtons + static_cast<int>(well); }
int wellList(size_t well) { return well == 0 ? kChosen : kWellLists + static_cast<int>(well); }

// One template serves both kinds of entry: the members' caption and list lie over the e-mail and
// fax rows and start hidden, and Properties::start swaps the two groups for a distribution list.
const plat::ui::DialogTemplate& propertiesTemplate() {
  static const plat::ui::DialogTemplate t{"Properties",
                                          240,
                                          112,
                                          "MS Sans Serif",
                                          8,
                                          {{K::kStatic, -1, "&Name:", 7, 9, 60, 8, 0},
                                           {K::kEdit, kName, "", 70, 7, 163, 14, 0},
                                           {K::kStatic, kEmailLabel, "&E-mail address:", 7, 27, 60, 8, 0},
                                           {K::kEdit, kEmail, "", 70, 25, 163, 14, 0},
                                           {K::kStatic, kBusinessFaxLabel, "&Business fax:", 7, 45, 60, 8, 0},
                                           {K::kEdit, kBusinessFax, "", 70, 43, 163, 14, 0},
                                           {K::kStatic, kHomeFaxLabel, "H&ome fax:", 7, 63, 60, 8, 0},
                                           {K::kEdit, kHomeFax, "", 70, 61, 163, 14, 0},
                                           {K::kStatic, kMembersLabel, "&Members:", 7, 27, 60, 8, cf::kHidden},
                                           {K::kListBox, kMembers, "", 70, 25, 163, 50, cf::kHidden},
                                           {K::kGroupBox, -1, "", 7, 83, 226, 1, 0},
                                           {K::kButton, kIdOk, "OK", 127, 91, 50, 14, cf::kDefault},
                                           {K::kButton, kIdCancel, "Cancel", 183, 91, 50, 14, 0}}};
  return t;
}

// The list is filled by newEntry when the dialog starts, and the position of a line there is the
// kind it stands for.
const plat::ui::DialogTemplate& kindTemplate() {
  static const plat::ui::DialogTemplate t{"New Entry",
                                          190,
                                          98,
                                          "MS Sans Serif",
                                          8,
                                          {{K::kStatic, kKindLabel, "&Select the entry type:", 7, 7, 176, 8, 0},
                                           {K::kListBox, kKinds, "", 7, 18, 176, 52, 0},
                                           {K::kButton, kIdOk, "OK", 77, 77, 50, 14, cf::kDefault},
                                           {K::kButton, kIdCancel, "Cancel", 133, 77, 50, 14, 0}}};
  return t;
}

// What the caller asks of the address book dialog: its caption, the title over the wells, and
// each well's title (shown on its button) and recipient type.
struct Well {
  std::string title;
  uint32_t type = MAPI_TO;
};
struct AddressLayout {
  std::string caption = "Address Book";
  std::string wellsTitle = "Message recipients:";
  // Holds at least one well at all times: readLayout empties it only when the caller brings wells
  // of its own. Picker relies on this when it falls back to well 0.
  std::vector<Well> wells{{"&To", MAPI_TO}};
  // An index into wells, kept below their number; Picker starts with this well as the current one.
  size_t focus = 0;
  bool one = false;  // a single recipient: a new pick replaces the earlier one
  // The entry id of the container to show first, empty when the caller names none.
  std::vector<uint8_t> container;
};

// Any type other than Cc and Bcc is titled "To".
std::string defaultWellTitle(uint32_t type) {
  switch (type) {
    case MAPI_CC:
      return "Cc";
    case MAPI_BCC:
      return "Bcc";
    default:
      return "To";
  }
}

// The caller's parameters field by field; none (or no wells) leaves the one "To" well.
HRESULT readLayout(const ADRPARM* p, AddressLayout& out) {
  if (!p)
    return S_OK;
  // The texts below are read as 8-bit strings, so a caller with wide ones is turned away before
  // any is touched.
  if (p->ulFlags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  if (p->ulFlags & DIALOG_SDI)
    return MAPI_E_NO_SUPPORT;  // the dialog is modal only
  // Checked before the wells are built, because the control ids have room for a limited number of
  // them.
  if (p->cDestFields > kMaxWells)
    return E_INVALIDARG;
  if (p->lpszCaption && *p->lpszCaption)
    out.caption = p->lpszCaption;
  if (p->lpszDestWellsTitle && *p->lpszDestWellsTitle)
    out.wellsTitle = p->lpszDestWellsTitle;
  out.one = (p->ulFlags & ADDRESS_ONE) != 0;
  // Copied, so the layout does not depend on the caller's memory.
  if (p->cbABContEntryID && p->lpABContEntryID) {
    const auto* b = reinterpret_cast<const uint8_t*>(p->lpABContEntryID);
    out.container.assign(b, b + p->cbABContEntryID);
  }
  // Caption, title and container have been taken over by now; just the default well stays as it
  // was.
  if (p->cDestFields == 0)
    return S_OK;
  out.wells.clear();
  for (uint32_t i = 0; i < p->cDestFields; ++i) {
    Well w;
    // Without types from the caller the wells become To, Cc, Bcc by position, and later ones Bcc
    // too: index 0 gives 1, index 2 gives 3, index 4 gives min(5, 3) = 3.
    w.type = p->lpulDestComps ? p->lpulDestComps[i] : std::min<uint32_t>(i + 1, MAPI_BCC);
    const char* title = p->lppszDestTitles ? p->lppszDestTitles[i] : nullptr;
    w.title = title && *title ? title : defaultWellTitle(w.type);
    out.wells.push_back(std::move(w));
  }
  // A focus outside the wells falls back to the first one, since Picker uses it as an index
  // unchecked.
  out.focus = p->nDestFieldFocus < p->cDestFields ? p->nDestFieldFocus : 0;
  return S_OK;
}

// The containers' entries at the left, each well a button and a list at the right, stacked; the
// dialog grows with more than three wells.
plat::ui::DialogTemplate addressTemplate(const AddressLayout& layout) {
  const int n = static_cast<int>(layout.wells.size());
  // Up to three wells share the height of one, less gaps of 4: two get (108 - 4) / 2 = 52 each,
  // three get 33. Four would get 24, so the minimum of 30 applies and the dialog grows.
  const int height = n == 1 ? 108 : std::max(30, (108 - 4 * (n - 1)) / n);
  // The bottom edge of the last well, from which everything below is placed: 134 for one well, 133
  // for three, 26 + 120 + 12 = 158 for four.
  const int end = 26 + n * height + 4 * (n - 1);
  // The entries' list starts at 26 and is end - 8 high, so it reaches end + 18, level with the
  // bottom of the Remove button at the right.
  plat::ui::DialogTemplate t{layout.caption,
                             320,
                             end + 48,
                             "MS Sans Serif",
                             8,
                             {{K::kStatic, kContainerLabel, "&Show names from the:", 7, 8, 80, 8, 0},
                              {K::kComboBox, kContainers, "", 90, 6, 113, 80, 0},
                              {K::kListBox, kEntries, "", 7, 26, 140, end - 8, 0},
                              {K::kStatic, kChosenLabel, layout.wellsTitle, 209, 14, 104, 8, 0}}};
  for (int i = 0; i < n; ++i) {
    const int y = 26 + i * (height + 4);
    const auto well = static_cast<size_t>(i);
    // The button sits 34 below the top of a tall well and is centred in a low one: height 108
    // gives 34, height 52 gives (52 - 14) / 2 = 19.
    t.controls.push_back({K::kButton, wellButton(well), layout.wells[well].title + " ->", 153,
                          y + std::min(34, (height - 14) / 2), 50, 14, 0});
    t.controls.push_back({K::kListBox, wellList(well), "", 209, y, 104, height, 0});
  }
  // One Remove button serves all wells; it acts on the one Picker holds as current.
  t.controls.push_back({K::kButton, kRemove, "&Remove", 263, end + 4, 50, 14, 0});
  t.controls.push_back({K::kGroupBox, -1, "", 7, end + 23, 306, 1, 0});
  t.controls.push_back({K::kButton, kIdOk, "OK", 207, end + 29, 50, 14, cf::kDefault});
  t.controls.push_back({K::kButton, kIdCancel, "Cancel", 263, end + 29, 50, 14, 0});
  return t;
}

// Shows a dialog and gives the id it ended with. A dialog that could not be created counts as
// cancelled, so the callers report MAPI_E_USER_CANCEL for it.
int run(const plat::ui::DialogTemplate& t, HWND owner, plat::ui::Handler handler) {
  auto d = plat::ui::Dialog::create(t, owner, std::move(handler));
  if (!d)
    return kIdCancel;
  // A dialog that has already ended when create returns must not be run; its result is taken as it
  // is.
  return d->ended() ? d->result() : d->runModal();
}

// --- Reading objects ---

struct Values {
  // The buffer GetProps handed out, owned by this and freed with it. Pointers from find() are good
  // for as long as this lives, and it is passed by reference because a copy would free the buffer
  // a second time.
  SPropValue* v = nullptr;
  uint32_t count = 0;
  ~Values() {
    if (v)
      (void)wab::freeBuffer(v);
  }
  // Compares the whole tag, type included. A property the object lacks comes back with its type
  // changed to PT_ERROR, so it does not match and counts as absent.
  const SPropValue* find(uint32_t tag) const {
    for (uint32_t i = 0; i < count; ++i)
      if (v[i].ulPropTag == tag)
        return &v[i];
    return nullptr;
  }
  // For tags of 8-bit text; an absent or null value reads as the empty string.
  std::string text(uint32_t tag) const {
    const SPropValue* p = find(tag);
    return p && p->Value.lpszA ? p->Value.lpszA : "";
  }
};

HRESULT propsOf(IMAPIProp& object, std::initializer_list<uint32_t> tags, Values& out) {
  // An SPropTagArray is a count followed by the tags, so a flat array of 32-bit numbers serves as
  // one: two tags give {2, tag, tag}.
  std::vector<uint32_t> array{static_cast<uint32_t>(tags.size())};
  array.insert(array.end(), tags.begin(), tags.end());
  const HRESULT h = object.GetProps(reinterpret_cast<SPropTagArray*>(array.data()), 0, &out.count, &out.v);
  // Success with a warning, as when some of the properties are missing, becomes S_OK; the callers
  // learn of the gaps through find().
  return failed(h) ? h : S_OK;
}

// Copies of a table row's values, which outlive the row set they came from. A column the row lacks
// leaves its field empty or zero.
struct Row {
  std::string name, email;
  std::vector<uint8_t> id;
  uint32_t type = 0;
};

// The rows of a table: display name, entry id, object type, e-mail address.
std::vector<Row> rowsOf(IMAPITable& table) {
  // The leading 4 is the count of the tag array. The order of the tags fixes the positions v[0] to
  // v[3] read below, so the two must change together.
  uint32_t tags[5] = {4, PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, wab::PR_EMAIL_ADDRESS};
  std::vector<Row> out;
  // A table that cannot be set up gives no rows, which the callers cannot tell from an empty
  // table.
  if (failed(table.SetColumns(reinterpret_cast<SPropTagArray*>(tags), 0)) ||
      failed(table.SeekRow(BOOKMARK_BEGINNING, 0, nullptr)))
    return out;
  // Reads batches of up to 50 until one comes back empty: 120 rows in full batches take four
  // queries, of 50, 50, 20 and 0. A query that fails ends the loop and keeps the rows read so far.
  for (;;) {
    SRowSet* rows = nullptr;
    if (failed(table.QueryRows(50, 0, &rows)) || !rows)
      break;
    // Kept apart because the end test below comes after the row set has been freed.
    const uint32_t n = rows->cRows;
    for (uint32_t i = 0; i < n; ++i) {
      const SPropValue* v = rows->aRow[i].lpProps;
      Row r;
      // The tag is tested before the value is used, since a missing column still takes its
      // position but holds an error code there.
      if (v[0].ulPropTag == PR_DISPLAY_NAME && v[0].Value.lpszA)
        r.name = v[0].Value.lpszA;
      if (v[1].ulPropTag == PR_ENTRYID)
        r.id.assign(v[1].Value.bin.lpb, v[1].Value.bin.lpb + v[1].Value.bin.cb);
      if (v[2].ulPropTag == PR_OBJECT_TYPE)
        r.type = v[2].Value.ul;
      if (v[3].ulPropTag == wab::PR_EMAIL_ADDRESS && v[3].Value.lpszA)
        r.email = v[3].Value.lpszA;
      // The values have been copied, so the row's property array can go; it is a buffer of its own
      // and is freed before the set that points to it.
      out.push_back(std::move(r));
      (void)wab::freeBuffer(rows->aRow[i].lpProps);
    }
    (void)wab::freeBuffer(rows);
    if (n == 0)
      break;
  }
  return out;
}

// The object must be a container or a distribution list, because the cast is not checked. A
// failure gives an empty result.
std::vector<Row> contentsOf(IUnknown& container) {
  IMAPITable* table = nullptr;
  if (failed(static_cast<IMAPIContainer&>(container).GetContentsTable(0, &table)) || !table)
    return {};
  auto rows = rowsOf(*table);
  table->Release();
  return rows;
}

// An opened object, released with this.
struct Opened {
  // Owns one reference. open() writes over this field, so it has to be given a fresh Opened.
  IUnknown* object = nullptr;
  uint32_t type = 0;
  ~Opened() {
    if (object)
      object->Release();
  }
};

// Also reports the object's type, which callers test before they cast the object. A zero length
// with a null id opens the root of the address book.
HRESULT open(IAddrBook& book, uint32_t cb, ENTRYID* id, Opened& out) {
  return book.OpenEntry(cb, id, nullptr, 0, &out.type, &out.object);
}

// --- The properties of one entry ---

class Properties {
 public:
  // The entry is held by reference and must outlive the dialog; showProperties keeps both within
  // one call.
  Properties(IMAPIProp& entry, bool list, std::vector<std::string> members)
      : m_entry(entry), m_list(list), m_members(std::move(members)) {}

  bool handle(plat::ui::Dialog& d, const plat::ui::Notification& n) {
    using plat::ui::Notify;
    if (n.code == Notify::kInit) {
      start(d);
      return true;
    }
    // OK is taken over here so that the dialog ends just when the entry was saved; ok() decides
    // that.
    if (n.code == Notify::kClicked && n.id == kIdOk) {
      ok(d);
      return true;
    }
    // All else, Cancel included, is left to the dialog's own handling.
    return false;
  }

 private:
  void start(plat::ui::Dialog& d) {
    // A failed read is not reported: the fields then start out empty.
    Values v;
    (void)propsOf(m_entry,
                  {PR_DISPLAY_NAME, wab::PR_EMAIL_ADDRESS, wab::PR_BUSINESS_FAX_NUMBER, wab::PR_HOME_FAX_NUMBER}, v);
    d.edit(kName)->textLimit = 256;
    d.setText(kName, v.text(PR_DISPLAY_NAME));
    d.setText(kEmail, v.text(wab::PR_EMAIL_ADDRESS));
    d.setText(kBusinessFax, v.text(wab::PR_BUSINESS_FAX_NUMBER));
    d.setText(kHomeFax, v.text(wab::PR_HOME_FAX_NUMBER));
    // A list has no address or fax numbers here, so their controls make way for the members, which
    // are shown but not written back by ok().
    if (m_list) {
      for (int id : {kEmailLabel, kEmail, kBusinessFaxLabel, kBusinessFax, kHomeFaxLabel, kHomeFax})
        d.show(id, false);
      d.show(kMembersLabel, true);
      d.show(kMembers, true);
      auto members = d.edit(kMembers);
      for (const auto& m : m_members)
        members->addItem(m);
    }
  }

  void ok(plat::ui::Dialog& d) {
    // Trimmed first, so a name of blanks alone is refused like an empty one, and the dialog stays
    // open for another try.
    std::string name = plat::trimAscii(d.text(kName));
    if (name.empty()) {
      (void)plat::MessageBox(d.hwnd(), "Enter a display name.", "Properties", plat::mb::kOk | plat::mb::kIconAsterisk);
      (void)d.setFocus(kName);
      return;
    }
    // These strings must live until SetProps returns, as the property values below point into
    // them.
    std::string email = plat::trimAscii(d.text(kEmail)), business = plat::trimAscii(d.text(kBusinessFax)),
                home = plat::trimAscii(d.text(kHomeFax));
    SPropValue values[4] = {};
    // The display name has to stay first: for a distribution list just the first value is written.
    values[0].ulPropTag = PR_DISPLAY_NAME;
    values[0].Value.lpszA = name.data();
    values[1].ulPropTag = wab::PR_EMAIL_ADDRESS;
    values[1].Value.lpszA = email.data();
    values[2].ulPropTag = wab::PR_BUSINESS_FAX_NUMBER;
    values[2].Value.lpszA = business.data();
    values[3].ulPropTag = wab::PR_HOME_FAX_NUMBER;
    values[3].Value.lpszA = home.data();
    // The entry stays open for writing after the save, so newEntry can still read its id. On
    // failure the dialog stays open, and the user can press OK again or cancel.
    if (failed(m_entry.SetProps(m_list ? 1 : 4, values, nullptr)) || failed(m_entry.SaveChanges(KEEP_OPEN_READWRITE))) {
      (void)plat::MessageBox(d.hwnd(), "The entry could not be saved.", "Properties",
                             plat::mb::kOk | plat::mb::kIconHand);
      return;
    }
    d.end(kIdOk);
  }

  IMAPIProp& m_entry;
  bool m_list;
  // The members' names, read once before the dialog opens.
  std::vector<std::string> m_members;
};

// Runs the property dialog for a mail user or a list. The cast to IMAPIProp is unchecked, so the
// caller must pass an object that has properties.
HRESULT showProperties(IUnknown& object, uint32_t type, HWND owner) {
  const bool list = type == MAPI_DISTLIST;
  std::vector<std::string> members;
  if (list)
    for (const auto& r : contentsOf(object))
      members.push_back(r.name);
  Properties state(static_cast<IMAPIProp&>(object), list, std::move(members));
  // The handler refers to locals of this function, which works because run() returns after the
  // dialog has ended.
  const int result = run(propertiesTemplate(), owner,
                         [&](plat::ui::Dialog& d, const plat::ui::Notification& n) { return state.handle(d, n); });
  // S_OK therefore means that the entry has been saved, not merely that the dialog was closed.
  return result == kIdOk ? S_OK : MAPI_E_USER_CANCEL;
}

// --- The address book's recipients ---

// A copy of a value array in a new buffer: texts, binaries and single values; any other value
// becomes an error value.
HRESULT copyValues(const SPropValue* in, uint32_t count, SPropValue** out) {
  *out = nullptr;
  void* block = nullptr;
  // Room for at least one value, so a count of zero still yields a buffer the caller can free.
  // Texts and binaries are added with allocateMore and go when the block is freed.
  if (HRESULT h = wab::allocateBuffer(static_cast<uint32_t>(sizeof(SPropValue) * std::max<uint32_t>(count, 1)), &block);
      failed(h))
    return h;
  auto* v = static_cast<SPropValue*>(block);
  for (uint32_t i = 0; i < count; ++i) {
    // This is all a plain number needs; the branches below replace the pointers, which would
    // otherwise still lead into the source's memory.
    v[i] = in[i];
    const uint32_t type = propType(in[i].ulPropTag);
    void* p = nullptr;
    if (type == PT_STRING8) {
      const char* s = in[i].Value.lpszA ? in[i].Value.lpszA : "";
      if (HRESULT h = wab::allocateMore(static_cast<uint32_t>(std::strlen(s) + 1), block, &p); failed(h)) {
        (void)wab::freeBuffer(block);
        return h;
      }
      std::memcpy(p, s, std::strlen(s) + 1);
      v[i].Value.lpszA = static_cast<char*>(p);
    } else if (type == PT_BINARY) {
      // An empty binary gets one byte of room, and the copy is skipped because its source pointer
      // may be null.
      if (HRESULT h = wab::allocateMore(std::max<uint32_t>(in[i].Value.bin.cb, 1), block, &p); failed(h)) {
        (void)wab::freeBuffer(block);
        return h;
      }
      if (in[i].Value.bin.cb)
        std::memcpy(p, in[i].Value.bin.lpb, in[i].Value.bin.cb);
      v[i].Value.bin.lpb = static_cast<uint8_t*>(p);
    } else if ((type & MV_FLAG) || type == PT_UNICODE || type == PT_CLSID || type == PT_OBJECT) {
      // The property id stays and just the type changes, so a reader finds an error value instead
      // of a pointer into memory it does not own.
      v[i].ulPropTag = changeType(in[i].ulPropTag, PT_ERROR);
      v[i].Value.err = MAPI_E_NO_SUPPORT;
    }
  }
  *out = v;
  return S_OK;
}

// The values of a recipient picked from a container.
HRESULT recipientValues(const Row& r, uint32_t recipientType, SPropValue** out) {
  SPropValue v[6] = {};
  // Local copies, because the property values take pointers to non-const text. A mail user gets
  // the address type "SMTP", any other object an empty one.
  std::string name = r.name, email = r.email, type = r.type == MAPI_MAILUSER ? "SMTP" : "";
  std::vector<uint8_t> id = r.id;
  v[0].ulPropTag = PR_DISPLAY_NAME;
  v[0].Value.lpszA = name.data();
  v[1].ulPropTag = PR_ENTRYID;
  v[1].Value.bin = {static_cast<uint32_t>(id.size()), id.data()};
  v[2].ulPropTag = PR_OBJECT_TYPE;
  v[2].Value.ul = r.type;
  v[3].ulPropTag = PR_ADDRTYPE;
  v[3].Value.lpszA = type.data();
  v[4].ulPropTag = PR_RECIPIENT_TYPE;
  v[4].Value.ul = recipientType;
  v[5].ulPropTag = wab::PR_EMAIL_ADDRESS;
  v[5].Value.lpszA = email.data();
  // The e-mail address comes last so that it can be left off. The resulting count, 5 or 6, is
  // worked out again in Picker::result and must agree with it.
  return copyValues(v, email.empty() ? 5 : 6, out);
}

// Each row's values are a buffer of their own and are freed before the list. The rows up to cRows
// must be filled in or null.
void freeList(ADRLIST* list) {
  if (!list)
    return;
  for (uint32_t i = 0; i < list->cRows; ++i)
    if (list->aRow[i].lpProps)
      (void)wab::freeBuffer(list->aRow[i].lpProps);
  (void)wab::freeBuffer(list);
}

// The state behind the address book dialog: the containers, the entries of the one shown, and the
// recipients in each well. Positions in the list boxes are used as indexes into these vectors, so
// box and vector are refilled together.
class Picker {
 public:
  // m_chosen and m_current read the member m_layout, not the parameter it was moved from; that
  // works because m_layout is declared before them. The rows of the given list are pointed to, so
  // it must stay alive until result() has copied them.
  Picker(IAddrBook& book, AddressLayout layout, const ADRLIST* given)
      : m_book(book), m_layout(std::move(layout)), m_chosen(m_layout.wells.size()), m_current(m_layout.focus) {
    // The caller's recipients go to the well of their recipient type, else to the first.
    for (uint32_t i = 0; given && i < given->cRows; ++i) {
      Chosen c;
      c.given = &given->aRow[i];
      // Stays 0 for a recipient that carries no recipient type.
      size_t well = 0;
      for (uint32_t k = 0; k < given->aRow[i].cValues; ++k) {
        const SPropValue& v = given->aRow[i].lpProps[k];
        if (v.ulPropTag == PR_DISPLAY_NAME && v.Value.lpszA)
          c.name = v.Value.lpszA;
        else if (v.ulPropTag == PR_RECIPIENT_TYPE)
          well = wellOfType(v.Value.ul);
      }
      m_chosen[well].push_back(std::move(c));
    }
  }

  bool handle(plat::ui::Dialog& d, const plat::ui::Notification& n) {
    using plat::ui::Notify;
    switch (n.code) {
      case Notify::kInit:
        start(d);
        return true;
      // Selecting a line in a well's list makes that well the current one, the target of a later
      // double click or Remove.
      case Notify::kSelChange:
        if (n.id == kContainers)
          showContainer(d);
        else if (auto well = wellOfList(n.id))
          m_current = *well;
        return true;
      case Notify::kDoubleClick:
        if (n.id == kEntries)
          add(d, m_current);
        return true;
      // Buttons not known here, OK and Cancel among them, are handed back to the dialog.
      case Notify::kClicked:
        if (auto well = wellOfButton(n.id))
          add(d, *well);
        else if (n.id == kRemove)
          remove(d);
        else
          return false;
        return true;
      default:
        return false;
    }
  }

  // The chosen recipients as a new list, well by well; an empty list when there are none.
  HRESULT result(ADRLIST** out) const {
    *out = nullptr;
    void* block = nullptr;
    uint32_t n = 0;
    for (const auto& well : m_chosen)
      n += static_cast<uint32_t>(well.size());
    // Room for one row even when nothing was chosen, so an empty choice is still a proper list
    // with cRows 0.
    if (HRESULT h = wab::allocateBuffer(static_cast<uint32_t>(sizeOfRowSet(n ? n : 1)), &block); failed(h))
      return h;
    auto* list = static_cast<ADRLIST*>(block);
    // Counts the finished rows and is raised after each one, so that freeList can clean up a
    // half-built list when a copy fails.
    list->cRows = 0;
    for (size_t w = 0; w < m_chosen.size(); ++w)
      for (const Chosen& c : m_chosen[w]) {
        SPropValue* values = nullptr;
        // A recipient from the caller keeps its own values, its recipient type too, even if it was
        // put in the first well for want of a match. One picked here takes the type of its well.
        HRESULT h = c.given ? copyValues(c.given->lpProps, c.given->cValues, &values)
                            : recipientValues(c.row, m_layout.wells[w].type, &values);
        if (failed(h)) {
          freeList(list);
          return h;
        }
        // The count must match what recipientValues stored: five values without an e-mail address,
        // six with one.
        list->aRow[list->cRows] = {0, c.given ? c.given->cValues : (c.row.email.empty() ? 5u : 6u), values};
        ++list->cRows;
      }
    *out = list;
    return S_OK;
  }

 private:
  // A line in a well. It is backed either by a row of the caller's list or by a copy of a row
  // picked here; given tells which.
  struct Chosen {
    std::string name;
    const SRow* given = nullptr;  // a recipient of the caller's list, kept as it came
    Row row;                      // else one picked here
  };

  // With two wells of the same type the first one wins, and a type without a well goes to well 0.
  size_t wellOfType(uint32_t type) const {
    for (size_t i = 0; i < m_layout.wells.size(); ++i)
      if (m_layout.wells[i].type == type)
        return i;
    return 0;
  }
  std::optional<size_t> wellOfButton(int id) const {
    for (size_t i = 0; i < m_layout.wells.size(); ++i)
      if (wellButton(i) == id)
        return i;
    return std::nullopt;
  }
  std::optional<size_t> wellOfList(int id) const {
    for (size_t i = 0; i < m_layout.wells.size(); ++i)
      if (wellList(i) == id)
        return i;
    return std::nullopt;
  }

  void start(plat::ui::Dialog& d) {
    // The containers: the top containers in the root's hierarchy; the caller's one shown first.
    Opened root;
    // If the root or its hierarchy cannot be read, the dialog still opens, with no containers to
    // choose from.
    if (!failed(open(m_book, 0, nullptr, root)) && root.object) {
      IMAPITable* table = nullptr;
      if (!failed(static_cast<IMAPIContainer*>(root.object)->GetHierarchyTable(0, &table)) && table) {
        m_containers = rowsOf(*table);
        table->Release();
      }
    }
    {
      // box goes out of scope before showContainer reads the selection back through the dialog.
      auto box = d.edit(kContainers);
      for (const auto& c : m_containers)
        box->addItem(c.name);
      const auto shown = std::find_if(m_containers.begin(), m_containers.end(),
                                      [&](const Row& c) { return c.id == m_layout.container; });
      // No selection without containers, the first one when the caller's was not found or not
      // named, else the caller's.
      box->selection = m_containers.empty()          ? -1
                       : shown == m_containers.end() ? 0
                                                     : static_cast<int>(shown - m_containers.begin());
    }
    showContainer(d);
    for (size_t w = 0; w < m_chosen.size(); ++w)
      showChosen(d, w);
    // For the first well the focus is left where the dialog puts it.
    if (m_current != 0)
      (void)d.setFocus(wellList(m_current));
  }

  void showContainer(plat::ui::Dialog& d) {
    // Cleared first, so a container that cannot be opened shows an empty list rather than the
    // entries of the one before.
    m_entries.clear();
    const int at = d.control(kContainers)->selection;
    if (at >= 0 && at < static_cast<int>(m_containers.size())) {
      auto& id = m_containers[static_cast<size_t>(at)].id;
      Opened c;
      if (!failed(open(m_book, static_cast<uint32_t>(id.size()), reinterpret_cast<ENTRYID*>(id.data()), c)) && c.object)
        m_entries = contentsOf(*c.object);
    }
    // Filled in the order of m_entries, because add() uses the selected position as an index into
    // it.
    auto list = d.edit(kEntries);
    list->clearItems();
    for (const auto& e : m_entries)
      list->addItem(e.name);
    list->selection = m_entries.empty() ? -1 : 0;
  }

  void showChosen(plat::ui::Dialog& d, size_t well) {
    auto list = d.edit(wellList(well));
    list->clearItems();
    for (const auto& c : m_chosen[well])
      list->addItem(c.name);
    // The last line is selected, so a new recipient is highlighted and repeated use of Remove
    // works upwards from the end.
    list->selection = m_chosen[well].empty() ? -1 : static_cast<int>(m_chosen[well].size()) - 1;
  }

  void add(plat::ui::Dialog& d, size_t well) {
    // The well becomes current even if no entry is selected and nothing is added.
    m_current = well;
    const int at = d.control(kEntries)->selection;
    if (at < 0 || at >= static_cast<int>(m_entries.size()))
      return;
    const Row& r = m_entries[static_cast<size_t>(at)];
    auto& chosen = m_chosen[well];
    // All wells are emptied, the target included and the caller's recipients with them, so exactly
    // one recipient is left after the pick.
    if (m_layout.one) {
      for (size_t w = 0; w < m_chosen.size(); ++w)
        if (!m_chosen[w].empty()) {
          m_chosen[w].clear();
          showChosen(d, w);
        }
    }
    // Looks for the same entry id among those picked into this well. An entry may stand in two
    // wells at once, and the caller's recipients are not compared.
    const bool there =
        std::any_of(chosen.begin(), chosen.end(), [&](const Chosen& c) { return !c.given && c.row.id == r.id; });
    if (!there)
      chosen.push_back(Chosen{r.name, nullptr, r});
    showChosen(d, well);
  }

  // Takes the selected line out of the current well, whichever list has the focus; without a
  // selection nothing happens.
  void remove(plat::ui::Dialog& d) {
    auto& chosen = m_chosen[m_current];
    const int at = d.control(wellList(m_current))->selection;
    if (at < 0 || at >= static_cast<int>(chosen.size()))
      return;
    chosen.erase(chosen.begin() + at);
    showChosen(d, m_current);
  }

  IAddrBook& m_book;
  AddressLayout m_layout;
  std::vector<Row> m_containers, m_entries;
  std::vector<std::vector<Chosen>> m_chosen;  // by well
  size_t m_current;                           // the well a double click adds to, Remove takes from
};

}  // namespace

HRESULT details(IAddrBook& book, HWND owner, uint32_t cb, ENTRYID* id) {
  // An empty id would open the root of the address book instead of an entry.
  if (!cb || !id)
    return MAPI_E_INVALID_ENTRYID;
  Opened entry;
  if (HRESULT h = open(book, cb, id, entry); failed(h))
    return h;
  // Tested before the object is cast and shown; a container, for example, ends here.
  if (entry.type != MAPI_MAILUSER && entry.type != MAPI_DISTLIST)
    return MAPI_E_NO_SUPPORT;
  return showProperties(*entry.object, entry.type, owner);
}

HRESULT newEntry(IAddrBook& book, HWND owner, uint32_t cbContainer, ENTRYID* container, uint32_t cbTemplate,
                 ENTRYID* templateId, uint32_t* cbNew, ENTRYID** newId) {
  // Cleared before anything can fail, so on an error or a cancel the caller finds no id.
  if (cbNew)
    *cbNew = 0;
  if (newId)
    *newId = nullptr;
  // The container: the one named, else the personal address book.
  std::vector<uint8_t> where;
  if (cbContainer && container) {
    where.assign(reinterpret_cast<uint8_t*>(container), reinterpret_cast<uint8_t*>(container) + cbContainer);
  } else {
    uint32_t cb = 0;
    ENTRYID* pab = nullptr;
    // The id arrives in a buffer of its own, which is copied into where and freed again.
    if (HRESULT h = book.GetPAB(&cb, &pab); failed(h))
      return h;
    if (!pab)
      return MAPI_E_NOT_FOUND;  // no address book to put it in
    where.assign(reinterpret_cast<uint8_t*>(pab), reinterpret_cast<uint8_t*>(pab) + cb);
    (void)wab::freeBuffer(pab);
  }
  Opened target;
  if (HRESULT h = open(book, static_cast<uint32_t>(where.size()), reinterpret_cast<ENTRYID*>(where.data()), target);
      failed(h))
    return h;
  // The casts of target below, for its properties and for CreateEntry, depend on this test.
  if (target.type != MAPI_ABCONT)
    return MAPI_E_INVALID_ENTRYID;
  // The template: the one given, else the kind chosen, from the container's own templates.
  std::vector<uint8_t> tmpl;
  if (cbTemplate && templateId) {
    tmpl.assign(reinterpret_cast<uint8_t*>(templateId), reinterpret_cast<uint8_t*>(templateId) + cbTemplate);
  } else {
    // The position in the list of kinds: 0 a mail user, 1 a distribution list, -1 nothing chosen
    // yet. The handler sets it through its reference.
    int kind = -1;
    const int chosen = run(kindTemplate(), owner, [&](plat::ui::Dialog& d, const plat::ui::Notification& n) {
      using plat::ui::Notify;
      if (n.code == Notify::kInit) {
        auto kinds = d.edit(kKinds);
        kinds->addItem("Mail User");
        kinds->addItem("Personal Distribution List");
        kinds->selection = 0;
        return true;
      }
      // A double click on a kind counts as OK. With nothing selected the dialog stays open.
      if ((n.code == Notify::kClicked && n.id == kIdOk) || (n.code == Notify::kDoubleClick && n.id == kKinds)) {
        kind = d.control(kKinds)->selection;
        if (kind >= 0)
          d.end(kIdOk);
        return true;
      }
      return false;
    });
    if (chosen != kIdOk || kind < 0)
      return MAPI_E_USER_CANCEL;
    Values t;
    if (HRESULT h = propsOf(static_cast<IMAPIProp&>(*target.object), {PR_DEF_CREATE_MAILUSER, PR_DEF_CREATE_DL}, t);
        failed(h))
      return h;
    // Both templates were asked for; a container that lacks the chosen one returned an error value
    // in its place, which find() passes over.
    const SPropValue* v = t.find(kind == 0 ? PR_DEF_CREATE_MAILUSER : PR_DEF_CREATE_DL);
    if (!v)
      return MAPI_E_NO_SUPPORT;  // the container makes no such entry
    tmpl.assign(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
  }
  IMAPIProp* made = nullptr;
  if (HRESULT h =
          static_cast<IABContainer*>(target.object)
              ->CreateEntry(static_cast<uint32_t>(tmpl.size()), reinterpret_cast<ENTRYID*>(tmpl.data()), 0, &made);
      failed(h))
    return h;
  // Takes over the reference from CreateEntry, so the new entry is released on every way out
  // below.
  Opened entry;
  entry.object = made;
  Values kind;
  (void)propsOf(*made, {PR_OBJECT_TYPE}, kind);
  // If the new entry does not tell its type, it is shown as a mail user.
  const SPropValue* type = kind.find(PR_OBJECT_TYPE);
  // A cancel leaves here before SaveChanges has been called, so the entry is not stored in the
  // container.
  if (HRESULT h = showProperties(*made, type ? type->Value.ul : MAPI_MAILUSER, owner); failed(h))
    return h;
  // Read after the dialog because the entry has been saved by then and has its lasting id.
  Values saved;
  if (HRESULT h = propsOf(*made, {PR_ENTRYID}, saved); failed(h))
    return h;
  const SPropValue* id = saved.find(PR_ENTRYID);
  if (!id)
    return E_FAIL;
  // The entry exists by now, so a caller that does not want the id still gets success.
  if (!cbNew || !newId)
    return S_OK;
  return wab::objects::idBuffer(std::vector<uint8_t>(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb), cbNew,
                                newId);
}

HRESULT address(IAddrBook& book, HWND owner, const ADRPARM* parameters, ADRLIST** list) {
  if (!list)
    return E_INVALIDARG;
  AddressLayout layout;
  if (HRESULT h = readLayout(parameters, layout); failed(h))
    return h;
  // Built before the layout is moved into the picker on the next line, which would leave it
  // without its wells.
  const plat::ui::DialogTemplate shape = addressTemplate(layout);
  Picker state(book, std::move(layout), *list);
  const int result =
      run(shape, owner, [&](plat::ui::Dialog& d, const plat::ui::Notification& n) { return state.handle(d, n); });
  // The caller's list is untouched after a cancel, and likewise when building the result fails.
  if (result != kIdOk)
    return MAPI_E_USER_CANCEL;
  ADRLIST* chosen = nullptr;
  if (HRESULT h = state.result(&chosen); failed(h))
    return h;
  // Freed after result() has copied from it, as the picker's recipients point into this list until
  // then.
  freeList(*list);
  *list = chosen;
  return S_OK;
}

}  // namespace plat::wab::dialogs
