// DisplayRecipSelect: the recipient selection dialog on the browser base, the fax choice dialog
// and the caller's records.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "browser.h"
#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/ui.h"
#include "recipients.h"

namespace svabook {
namespace {

// Lets the user pick recipients from the address book and hands them back in the caller's
// fixed-size records. The entry function reads the records already filled, runs the dialog and,
// after OK, rewrites them from the dialog's result. Inside the dialog, selected rows become
// recipients: mail users directly, distribution lists through expansion by the session, with one
// question when members have both a business and a home fax. Duplicates and the capacity are
// checked before anything is shown. The recipient strings and the list box lines are two parallel
// sequences that have to change together.
enum class FaxChoice { kNone, kBoth, kBusiness, kHome };

// Dialog 104: which numbers of a member with a business and a home fax; kNone on Cancel.
FaxChoice askFaxChoice(plat::HWND owner) {
  const plat::ui::DialogTemplate* tmpl = dialogTemplate(kFaxChoiceDialog);
  if (!tmpl)
    return FaxChoice::kNone;
  // Only a click on OK changes this, so any other way out of the dialog reports kNone, as does a
  // dialog that could not be created.
  FaxChoice answer = FaxChoice::kNone;
  auto d = plat::ui::Dialog::create(*tmpl, owner, [&](plat::ui::Dialog& dlg, const plat::ui::Notification& n) {
    if (n.code == plat::ui::Notify::kInit) {
      dlg.setCheck(kChoiceBoth, 1);
      return true;
    }
    if (n.code == plat::ui::Notify::kHelp) {
      showHelp(dlg, n.id,
               {{plat::ui::kIdOk, helpId(kFaxChoiceDialog, plat::ui::kIdOk)},
                {plat::ui::kIdCancel, helpId(kFaxChoiceDialog, plat::ui::kIdCancel)},
                {kChoiceBoth, helpId(kFaxChoiceDialog, kChoiceBoth)},
                {kChoiceHome, helpId(kFaxChoiceDialog, kChoiceHome)},
                {kChoiceBusiness, helpId(kFaxChoiceDialog, kChoiceBusiness)}});
      return true;
    }
    if (n.code == plat::ui::Notify::kClicked && n.id == plat::ui::kIdOk) {
      // The business and home buttons are tested and both is the remainder, which matches the
      // choice preset at kInit.
      answer = dlg.checked(kChoiceBusiness) == 1 ? FaxChoice::kBusiness
               : dlg.checked(kChoiceHome) == 1   ? FaxChoice::kHome
                                                 : FaxChoice::kBoth;
      dlg.end(plat::ui::kIdOk);
      return true;
    }
    return false;
  });
  if (!d)
    return FaxChoice::kNone;
  return d->runModal() == plat::ui::kIdOk ? answer : FaxChoice::kNone;
}

// A mail user's recipient by the fax order of the selection: primary, home, business, other.
Recipient recipientOf(const Entry& e) {
  // Exactly one number is taken, even from an entry that has several, together with the phone of
  // the same group. An entry with a home and a business fax yields the home one. With no fax at
  // all the number stays empty, and the recipient is reached by e-mail.
  const MailValues& m = e.mail;
  Recipient r{e.name, {}, m.company, m.department, m.email, {}, {}, {}};
  if (!m.primaryFax.empty()) {
    r.fax = m.primaryFax;
    r.telephone = m.primaryPhone;
  } else if (!m.homeFax.empty()) {
    r.fax = m.homeFax;
    r.faxExtra1 = m.homeExtra1;
    r.faxExtra2 = m.homeExtra2;
    r.telephone = m.homePhone;
  } else if (!m.businessFax.empty()) {
    r.fax = m.businessFax;
    r.faxExtra1 = m.businessExtra1;
    r.faxExtra2 = m.businessExtra2;
    r.telephone = m.businessPhone;
  } else if (!m.otherFax.empty()) {
    r.fax = m.otherFax;
    r.telephone = m.otherPhone;
  }
  return r;
}

bool hasFax(const MailValues& m) {
  return !m.primaryFax.empty() || !m.homeFax.empty() || !m.businessFax.empty() || !m.otherFax.empty();
}

// Adds a recipient list to the browser's tree and entry list. A capacity of 0 means that add sets
// no limit. m_modified turns true with the first addition or removal and is what enables OK;
// m_canAdd caches whether the selected rows hold anything that can be added.
class RecipSelectDialog final : public BrowserDialog {
 public:
  RecipSelectDialog(UIParam parent, UABHandle* handle, uint32_t capacity, std::vector<Recipient> initial)
      : BrowserDialog(kRecipDialog, parent, handle), m_capacity(capacity), m_initial(std::move(initial)) {}

  const std::vector<Recipient>& result() const { return m_recipients; }

 protected:
  bool onInit() override;
  bool onNotify(const plat::ui::Notification& n) override;
  void fillList(const ContainerNode& node) override;

 private:
  // The line is both what the list box shows and the key it is sorted by, so a missing fax number
  // also sorts by its replacement text.
  std::string lineOf(const Recipient& r) const {
    return format(str::kRecipFormat, r.name.c_str(), r.fax.empty() ? text(str::kNoFaxNumber).c_str() : r.fax.c_str(),
                  r.email.c_str());
  }
  void showRecipient(Recipient r);
  void updateButtons();
  void updateInfo();
  void add();
  void remove();
  // The caller treats the outcomes differently: kFailed drops just the list members, kCancelled
  // drops the whole addition. kDone also covers lists that yielded nobody.
  enum class Expansion { kDone, kFailed, kCancelled };
  Expansion expandLists(const std::vector<const Entry*>& lists, std::vector<Recipient>& out);

  uint32_t m_capacity;
  std::vector<Recipient> m_initial;
  std::vector<Recipient> m_recipients;  // beside the recipient list box's lines, in their order
  bool m_modified = false;
  bool m_canAdd = false;
};

bool RecipSelectDialog::onInit() {
  // The order of the titles is the order in which fillList fills its six cells, so the two have to
  // be changed together.
  const int titles[] = {str::kColName,  str::kColFax,     str::kColInformation,
                        str::kColEmail, str::kColCompany, str::kColDepartment};
  for (int i = 0; i < 6; ++i)
    insertColumn(i, text(titles[i]));
  m_dialog->edit(kSearchEdit);  // the search takes at most 128 characters (below)
  // Without a tree the dialog still opens, but the recipients passed in are not listed.
  if (!buildTree())
    return true;
  for (auto& r : m_initial)
    showRecipient(r);
  updateButtons();
  m_dialog->enable(plat::ui::kIdOk, false);
  return true;
}

void RecipSelectDialog::fillList(const ContainerNode& node) {
  clearList();
  std::vector<Entry> entries;
  (void)reader().contents(node.id, true, entries);  // a failed read lists what was read
  for (auto& e : entries) {
    std::vector<std::string> cells(6);
    cells[0] = e.name;
    if (e.kind == kKindMailUser) {
      const MailValues& m = e.mail;
      // The same order as in recipientOf, so the number in the fax column is the one that adding
      // the row will use.
      if (!m.primaryFax.empty())
        cells[1] = m.primaryFax, cells[2] = text(str::kPrimary);
      else if (!m.homeFax.empty())
        cells[1] = m.homeFax, cells[2] = text(str::kSecondaryHome);
      else if (!m.businessFax.empty())
        cells[1] = m.businessFax, cells[2] = text(str::kPrimaryBusiness);
      else if (!m.otherFax.empty())
        cells[1] = m.otherFax, cells[2] = text(str::kOtherFaxNumber);
      else
        cells[2] = text(str::kNoFaxNumber);
      cells[3] = m.email;
      cells[4] = m.company;
      cells[5] = m.department;
    }
    // Rows are kept ascending by name as they come in.
    const auto at = std::upper_bound(m_rows.begin(), m_rows.end(), e.name,
                                     [](const std::string& name, const Entry& row) { return name < row.name; });
    // The position is worked out before the entry is moved away. The binary search needs the rows
    // sorted already, which holds because the list was cleared and each row goes in at its place;
    // equal names keep their order of arrival.
    addRow(std::move(e), std::move(cells), static_cast<int>(at - m_rows.begin()));
  }
  updateInfo();
  updateButtons();
}

// The line and the recipient go in at the same index, which lets remove use one index for both.
// The search ignores case, so the box must have been filled by this same comparison; an equal line
// goes after those already there.
void RecipSelectDialog::showRecipient(Recipient r) {
  const std::string line = lineOf(r);
  auto box = m_dialog->edit(kRecipList);
  const auto at =
      std::upper_bound(box->items.begin(), box->items.end(), line,
                       [](const std::string& a, const std::string& b) { return plat::compareNoCase(a, b) < 0; });
  const auto index = at - box->items.begin();
  box->items.insert(at, line);
  m_recipients.insert(m_recipients.begin() + index, std::move(r));
}

void RecipSelectDialog::updateButtons() {
  m_canAdd = false;
  // One usable row among those selected is enough to enable Add, since add passes over the others.
  // A mail user counts with a fax number or an e-mail address, a distribution list always.
  for (int i : selectedRows()) {
    const Entry& e = m_rows[static_cast<size_t>(i)];
    if (e.kind == kKindDistList || (e.kind == kKindMailUser && (hasFax(e.mail) || !e.mail.email.empty())))
      m_canAdd = true;
  }
  m_dialog->enable(kAddButton, m_canAdd);
  m_dialog->enable(plat::ui::kIdOk, m_modified);
  const plat::ui::Control* box = m_dialog->control(kRecipList);
  m_dialog->enable(kRemoveButton, box && box->selection >= 0 && box->selection < static_cast<int>(box->items.size()));
  m_dialog->setText(kRecipCount, m_recipients.empty() ? "" : std::to_string(m_recipients.size()));
}

void RecipSelectDialog::updateInfo() {
  const auto rows = selectedRows();
  std::vector<std::string> lines;
  // Details appear for a single selected row; with none or several the box is emptied.
  if (rows.size() == 1) {
    Entry& e = m_rows[static_cast<size_t>(rows[0])];
    if (e.kind == kKindDistList) {
      // Members are read only when a list is actually selected, and they are stored in the row's
      // own entry, which is why the reference here is not const.
      reader().readMembers(e);
      lines = e.members;
    } else if (e.kind == kKindMailUser) {
      const MailValues& m = e.mail;
      lines.push_back(e.name);
      if (!m.businessFax.empty())
        lines.push_back(m.businessFax + " " + text(str::kInfoBusiness));
      else if (!m.homeFax.empty())
        lines.push_back(m.homeFax + " " + text(str::kInfoHome));
      else if (!m.primaryFax.empty())
        lines.push_back(m.primaryFax + " " + text(str::kInfoPrimary));
      else if (!m.otherFax.empty())
        lines.push_back(m.otherFax + " " + text(str::kInfoOther));
      else
        lines.push_back(text(str::kNoFaxNumber));
      lines.push_back(m.email);
      lines.push_back(m.company);
      lines.push_back(m.department);
    }
  }
  std::string info;
  for (const auto& l : lines) {
    // Empty values are skipped before the separator is added, so a mail user without an e-mail
    // address leaves no blank line. Name, fax, empty e-mail and company give three lines with two
    // separators.
    if (l.empty())
      continue;
    if (!info.empty())
      info += text(str::kLineSeparator);
    info += l;
  }
  m_dialog->setText(kInfoBox, info);
}

// Builds an address list with one row per distribution list, lets the session replace the lists by
// their members, and reads the members' properties back. The recipients are appended to out only
// in the last pass, so a cancel or a failure leaves out as it was.
RecipSelectDialog::Expansion RecipSelectDialog::expandLists(const std::vector<const Entry*>& lists,
                                                            std::vector<Recipient>& out) {
  IUABSession* session = m_handle->session;
  IAddrBook* book = m_handle->addressBook;
  ADRLIST* list = nullptr;
  const uint32_t n = static_cast<uint32_t>(lists.size());
  if (failed(session->AllocateBuffer(static_cast<uint32_t>(sizeOfRowSet(n)), reinterpret_cast<void**>(&list))) || !list)
    return Expansion::kFailed;
  // Zeroing makes the row count 0 and the pointers null, so the guard can free the list even when
  // no row was filled.
  std::memset(list, 0, sizeOfRowSet(n));
  struct ListGuard {
    IUABSession* s;
    // The address of the pointer is kept, not its value, because ExpandRecipients receives that
    // address and may put another list there. The guard then frees the current one.
    ADRLIST** l;
    ~ListGuard() {
      if (*l)
        (void)s->FreePadrlist(*l);  // the list and every value array go back to the session
    }
  } guard{session, &list};
  for (const Entry* e : lists) {
    EntryId id = e->id;
    uint32_t type = 0;
    Own<IMAPIProp> object;
    // A list that cannot be opened or read is passed over and the others are still expanded.
    if (failed(book->OpenEntry(idSize(id), idPtr(id), nullptr, 0, &type, object.putUnknown())) || !object)
      continue;
    std::vector<uint8_t> tagBlock(sizeOfTagArray(5));
    auto* tags = reinterpret_cast<SPropTagArray*>(tagBlock.data());
    tags->cValues = 5;
    const uint32_t wanted[] = {PR_ENTRYID, PR_RECIPIENT_TYPE, PR_DISPLAY_NAME, PR_ADDRTYPE, PR_OBJECT_TYPE};
    std::memcpy(tags->aulPropTag, wanted, sizeof wanted);
    uint32_t count = 0;
    SPropValue* values = nullptr;
    if (failed(object->GetProps(tags, 0, &count, &values)) || !values || count < 5) {
      if (values)
        (void)session->FreeBuffer(values);
      continue;
    }
    // The requested tags come back in order, so index 1 is the recipient type. An address book
    // entry need not have that property, so tag and value are both set here.
    values[1].ulPropTag = PR_RECIPIENT_TYPE;
    values[1].Value.l = 1;  // MAPI_TO
    // From here the value array belongs to the list and is freed with it. The row count grows only
    // for filled rows, and each input adds at most one, so the space for n rows suffices.
    list->aRow[list->cRows++] = ADRENTRY{0, count, values};
  }
  if (list->cRows == 0)
    return Expansion::kDone;
  if (failed(session->ExpandRecipients(0, &list)) || !list)
    return Expansion::kFailed;
  const auto& contents = contentsTags();
  std::vector<uint8_t> tagBlock(sizeOfTagArray(kContentsColumns));
  auto* tags = reinterpret_cast<SPropTagArray*>(tagBlock.data());
  tags->cValues = kContentsColumns;
  std::memcpy(tags->aulPropTag, contents.data(), kContentsColumns * 4);
  if (failed(book->PrepareRecips(0, tags, list)))
    return Expansion::kFailed;

  // Each member's values in the columns of the contents set.
  std::vector<Entry> members;
  for (uint32_t i = 0; i < list->cRows; ++i) {
    const ADRENTRY& row = list->aRow[i];
    // mailUserFromRow expects the values by column position, while a prepared row may hold them in
    // another order or lack some. Each column is searched by its exact tag, and a missing one is
    // marked PR_NULL. The copies still point into the list's memory, which the guard keeps until
    // the function returns.
    std::vector<SPropValue> aligned(kContentsColumns);
    for (uint32_t c = 0; c < kContentsColumns; ++c) {
      aligned[c].ulPropTag = PR_NULL;
      for (uint32_t k = 0; k < row.cValues; ++k)
        if (row.lpProps[k].ulPropTag == contents[c]) {
          aligned[c] = row.lpProps[k];
          break;
        }
    }
    Entry e;
    Reader::mailUserFromRow(aligned.data(), kContentsColumns, e);
    members.push_back(std::move(e));
  }

  // First pass: the question, once, for members with a business and a home fax.
  FaxChoice answer = FaxChoice::kNone;
  size_t counted = 0;
  for (const Entry& e : members) {
    const MailValues& m = e.mail;
    if (!m.primaryFax.empty()) {
      ++counted;
    } else if (!m.businessFax.empty() && !m.homeFax.empty()) {
      // kNone means not asked yet, so the first member with both numbers brings up the question
      // and later ones reuse the answer. If it is still kNone afterwards, the user cancelled.
      if (answer == FaxChoice::kNone) {
        answer = askFaxChoice(m_dialog->hwnd());
        if (answer == FaxChoice::kNone)
          return Expansion::kCancelled;
      }
      // With the answer both, a member with a primary fax, one with business and home, and one
      // with e-mail only count 1 + 2 + 1 = 4.
      counted += answer == FaxChoice::kBoth ? 2 : 1;
    } else if (!m.businessFax.empty() || !m.homeFax.empty() || !m.email.empty()) {
      ++counted;
    }
  }
  if (counted == 0)
    return Expansion::kDone;
  for (const Entry& e : members) {
    const MailValues& m = e.mail;
    auto member = [&](const std::string& fax, const std::string& x1, const std::string& x2) {
      out.push_back(Recipient{e.name, fax, m.company, m.department, m.email, {}, x1, x2});
    };
    if (!m.primaryFax.empty()) {
      member(m.primaryFax, {}, {});
    } else if (!m.businessFax.empty() && !m.homeFax.empty()) {
      // Each test excludes the opposite answer, so the answer both passes the two of them and adds
      // the business number first, then the home number.
      if (answer != FaxChoice::kHome)
        member(m.businessFax, m.businessExtra1, m.businessExtra2);
      if (answer != FaxChoice::kBusiness)
        member(m.homeFax, m.homeExtra1, m.homeExtra2);
    } else if (!m.businessFax.empty()) {
      member(m.businessFax, m.businessExtra1, m.businessExtra2);
    } else if (!m.homeFax.empty()) {
      member(m.homeFax, m.homeExtra1, m.homeExtra2);
    } else if (!m.email.empty()) {
      member({}, {}, {});
    }
  }
  return Expansion::kDone;
}

// Collects everything in a local list first and checks it as a whole, so an addition that is
// cancelled or too large changes nothing on screen.
void RecipSelectDialog::add() {
  // A double click comes here without passing the button, so its enabled state alone would not be
  // enough.
  if (!m_canAdd)
    return;
  std::vector<Recipient> fresh;
  std::vector<const Entry*> lists;
  for (int i : selectedRows()) {
    const Entry& e = m_rows[static_cast<size_t>(i)];
    if (e.kind == kKindMailUser && (hasFax(e.mail) || !e.mail.email.empty()))
      fresh.push_back(recipientOf(e));
    else if (e.kind == kKindDistList)
      lists.push_back(&e);
  }
  if (!lists.empty()) {
    std::vector<Recipient> members;
    // A cancelled fax choice adds nothing at all; a failed expansion only no members.
    if (expandLists(lists, members) == Expansion::kCancelled)
      return;
    fresh.insert(fresh.end(), members.begin(), members.end());
  }
  // The same name and fax once only, and not again when the list has it.
  std::vector<Recipient> kept;
  // The comparison is exact, case included. One person with two fax numbers is thus kept twice,
  // once for each number.
  auto same = [](const Recipient& a, const Recipient& b) { return a.name == b.name && a.fax == b.fax; };
  for (auto& r : fresh) {
    const bool twice =
        std::any_of(kept.begin(), kept.end(), [&](const Recipient& k) { return same(k, r); }) ||
        std::any_of(m_recipients.begin(), m_recipients.end(), [&](const Recipient& k) { return same(k, r); });
    if (!twice)
      kept.push_back(std::move(r));
  }
  // The addition is accepted or refused as a whole: with a capacity of 3, two recipients listed
  // and two new ones, 4 exceeds 3 and none is added.
  if (m_capacity != 0 && m_recipients.size() + kept.size() > m_capacity) {
    const std::string pattern = text(str::kTooMany);
    // The 32 extra characters leave room for the number that replaces the placeholder in the
    // pattern.
    std::vector<char> message(pattern.size() + 32);
    std::snprintf(message.data(), message.size(), pattern.c_str(), static_cast<long>(m_capacity));
    (void)plat::MessageBox(m_dialog->hwnd(), message.data(), text(str::kRecipCaption).c_str(),
                           plat::mb::kOk | plat::mb::kIconExclamation);
    return;
  }
  // When everything was a duplicate the dialog does not count as modified, so OK keeps its state.
  if (kept.empty())
    return;
  for (auto& r : kept)
    showRecipient(std::move(r));
  (void)m_dialog->setFocus(kTree);
  m_modified = true;
  updateButtons();
}

void RecipSelectDialog::remove() {
  auto box = m_dialog->edit(kRecipList);
  const int at = box->selection;
  if (at < 0 || at >= static_cast<int>(box->items.size()))
    return;
  box->items.erase(box->items.begin() + at);
  m_recipients.erase(m_recipients.begin() + at);
  const int left = static_cast<int>(box->items.size());
  // The selection moves to the line that takes the removed one's place, or to the new last line.
  // Removing index 2 of three leaves two lines and selects index 1; an emptied box gets -1.
  box->selection = left == 0 ? -1 : std::min(at, left - 1);
  (void)m_dialog->setFocus(kRecipList);
  m_modified = true;
  updateButtons();
}

bool RecipSelectDialog::onNotify(const plat::ui::Notification& n) {
  using plat::ui::Notify;
  switch (n.code) {
    case Notify::kSelChange:
      if (n.id == kTree) {
        onTreeSelection();
      } else if (n.id == kList) {
        updateInfo();
        updateButtons();
      } else if (n.id == kRecipList) {
        updateButtons();
      }
      return true;
    case Notify::kDoubleClick:
      if (n.id == kList)
        add();
      return true;
    case Notify::kChanged:
      if (n.id == kSearchEdit) {
        onSearchEdited();
        updateInfo();
        updateButtons();
      }
      return true;
    case Notify::kClicked:
      if (n.id == kAddButton) {
        add();
        return true;
      }
      if (n.id == kRemoveButton) {
        remove();
        return true;
      }
      if (n.id == plat::ui::kIdOk) {
        if (m_modified)
          m_dialog->end(plat::ui::kIdOk);
        return true;
      }
      return false;
    case Notify::kHelp:
      showHelp(*m_dialog, n.id,
               {{plat::ui::kIdOk, helpId(kRecipDialog, plat::ui::kIdOk)},
                {plat::ui::kIdCancel, helpId(kRecipDialog, plat::ui::kIdCancel)},
                {kAddButton, helpId(kRecipDialog, kAddButton)},
                {kRecipList, helpId(kRecipDialog, kRecipList)},
                {kRemoveButton, helpId(kRecipDialog, kRemoveButton)},
                {kSearchEdit, helpId(kBookDialog, kSearchEdit)},
                {kTree, helpId(kBookDialog, kTree)},
                {kList, helpId(kBookDialog, kList)},
                {kRecipLabel, helpId(kRecipDialog, kRecipList)},
                {kInfoBox, 0xFFFFFFFFu},
                {kRecipCount, 0xFFFFFFFFu}});
      return true;
    default:
      return false;
  }
}

int32_t displayRecipSelect(UABHandle* given, UIParam parent, uint32_t* count, uintptr_t* records) {
  // Tested before a handle is opened, so a call without a count never brings up a logon.
  if (!count)
    return 0;
  UsedHandle handle(given, parent);
  if (!handle)
    return 0;
  // Slot 0 holds the capacity and the record pointers start at slot 1. A null array counts as
  // capacity 0, and then no slot is read.
  const uint32_t capacity = records ? static_cast<uint32_t>(records[0]) : 0;
  std::vector<Recipient> initial;
  // The caller's count is limited to the capacity, so the loops stay within the array. With
  // capacity 10 and count 3, slots 1 to 3 are read.
  const uint32_t filled = std::min(*count, capacity);
  for (uint32_t i = 1; i <= filled; ++i)
    if (records[i])
      initial.push_back(readRecipientRecord({reinterpret_cast<const uint8_t*>(records[i]), recip::kSize}));
  // Declared after the handle, the dialog is destroyed before it, so a handle opened just for this
  // call outlives its use.
  RecipSelectDialog dialog(parent, handle.get(), capacity, std::move(initial));
  const int end = dialog.run();
  if (end == -1)
    return 0;
  // After a cancel the caller's records and count are left untouched.
  if (end != plat::ui::kIdOk)
    return 1;
  // The result may be shorter than the input: with five records passed in and two recipients left,
  // records 3 to 5 must not keep their old contents.
  for (uint32_t i = 1; i <= filled; ++i)
    if (records[i])
      std::memset(reinterpret_cast<void*>(records[i]), 0, recip::kSize);
  *count = 0;
  for (const Recipient& r : dialog.result()) {
    // The dialog sets no limit for capacity 0, so this test is what stops any write to the array
    // in that case.
    if (*count >= capacity)
      break;
    if (uint8_t* record = reinterpret_cast<uint8_t*>(records[*count + 1]))
      writeRecipientRecord(r, {record, recip::kSize});
    ++*count;
  }
  return 1;
}

}  // namespace
}  // namespace svabook

extern "C" int32_t DisplayRecipSelect(UABHandle* handle, svab::UIParam parent, uint32_t* count, uintptr_t* records) {
  return plat::guardExport<int32_t>(0, [&] {
    // The dialog templates and texts used below come from these resources, so they are registered
    // before anything else runs.
    svabook::registerOwnResources();
    return svabook::displayRecipSelect(handle, parent, count, records);
  });
}
