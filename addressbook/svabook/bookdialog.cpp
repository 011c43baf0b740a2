// DisplayAddressBook on the browser base, the "New Entry" container choice and CreateContact.
#include <algorithm>
#include <cstring>

#include "browser.h"
#include "plat/export_guard.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "recipients.h"

namespace svabook {
namespace {

constexpr uint32_t kPrimaryFaxChoice = 0xE1000003;  // a container's choice of the primary fax
// A longer address is cut, not refused: of 100 characters, createContact stores the first 95.
constexpr size_t kMaxEmail = 95;

// Builds the counted tag array inside the caller's block, so the returned pointer lives no longer
// than that block's contents. Calling it again with the same block overwrites the earlier array.
SPropTagArray* tagArray(std::vector<uint8_t>& block, std::initializer_list<uint32_t> tags) {
  block.assign(sizeOfTagArray(static_cast<uint32_t>(tags.size())), 0);
  auto* a = reinterpret_cast<SPropTagArray*>(block.data());
  a->cValues = static_cast<uint32_t>(tags.size());
  std::copy(tags.begin(), tags.end(), a->aulPropTag);
  return a;
}

// Dialog 106: the modifiable container a new entry goes into (the personal address book when
// it is one of them). It confirms its preselection at once. Empty when none was chosen.
EntryId chooseContainer(UABHandle* h, plat::HWND owner) {
  const plat::ui::DialogTemplate* tmpl = dialogTemplate(kNewEntryDialog);
  if (!tmpl)
    return {};
  // Runs parallel to the items of the list control: item i stands for ids[i]. Both must be added
  // to together, or the confirmed selection would name another container.
  std::vector<EntryId> ids;
  // Returns false when the table cannot be set up or holds no modifiable container. A read that
  // fails part way just ends the loop, and the rows gathered so far are used.
  auto fill = [&](plat::ui::Dialog& d) -> bool {
    uint32_t type = 0;
    Own<IABContainer> root;
    if (failed(h->addressBook->OpenEntry(0, nullptr, nullptr, 0, &type, root.putUnknown())) || !root)
      return false;
    Own<IMAPITable> table;
    if (failed(root->GetHierarchyTable(CONVENIENT_DEPTH, table.put())) || !table)
      return false;
    // The order of these tags fixes the indexes used on the row below: 0 name, 1 identifier, 2
    // object type, 3 container flags, 4 depth.
    std::vector<uint8_t> block;
    if (failed(table->SetColumns(
            tagArray(block, {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_CONTAINER_FLAGS, PR_DEPTH}), 0)) ||
        failed(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr)))
      return false;
    // Stays empty when GetPAB gives nothing; the first container in the list is then the fallback
    // selection.
    EntryId pab;
    uint32_t cb = 0;
    ENTRYID* id = nullptr;
    if (!failed(h->addressBook->GetPAB(&cb, &id)) && id) {
      pab.assign(reinterpret_cast<uint8_t*>(id), reinterpret_cast<uint8_t*>(id) + cb);
      (void)h->session->FreeBuffer(id);  // copied
    }
    std::string group;
    int preselect = -1;
    // Reads one row per pass. An empty row set marks the end of the table, and it still has to be
    // freed before the loop is left.
    while (true) {
      SRowSet* rows = nullptr;
      if (failed(table->QueryRows(1, 0, &rows)) || !rows)
        break;
      const bool none = rows->cRows == 0;
      if (!none) {
        const SPropValue* v = rows->aRow[0].lpProps;
        const uint32_t n = rows->aRow[0].cValues;
        const std::string name = textOf(v, n, 0, PR_DISPLAY_NAME);
        // MAPI puts an error tag in place of a property it could not read, so the tag is compared
        // before the value is used. The test on n keeps index 4 inside the row.
        const bool topLevel = n > 4 && v[2].ulPropTag == PR_OBJECT_TYPE && (v[2].Value.l & 4) &&
                              v[4].ulPropTag == PR_DEPTH && v[4].Value.l == 0;
        // Remembered for the rows that follow: after a top row "Office", a modifiable row "Team"
        // is listed as "Team (Office)". The next top row replaces it.
        if (topLevel)
          group = name.substr(0, 259);
        const bool modifiable = n > 3 && v[3].ulPropTag == PR_CONTAINER_FLAGS && (v[3].Value.l & AB_MODIFIABLE);
        // A row without an identifier is left out, because the choice is returned as an identifier
        // and nothing could be opened from it.
        if (modifiable && v[1].ulPropTag == PR_ENTRYID) {
          EntryId eid(v[1].Value.bin.lpb, v[1].Value.bin.lpb + v[1].Value.bin.cb);
          const std::string line = group.empty() ? name : name + " (" + group + ")";
          d.edit(kNewEntryList)->addItem(line);
          // The size before the push_back is the index this container is about to get.
          if (eid == pab)
            preselect = static_cast<int>(ids.size());
          ids.push_back(std::move(eid));
        }
      }
      // Frees the strings and identifiers of this row, so name and eid had to be copied before
      // this point.
      state().core.freeProws(rows);
      if (none)
        break;
    }
    if (ids.empty())
      return false;
    d.select(kNewEntryList, preselect >= 0 ? preselect : 0);
    return true;
  };
  EntryId chosen;
  // Read as soon as create returns, so the code counts on the kInit notification being delivered
  // during create.
  bool filled = false;
  auto d = plat::ui::Dialog::create(*tmpl, owner, [&](plat::ui::Dialog& dlg, const plat::ui::Notification& n) {
    if (n.code == plat::ui::Notify::kInit) {
      filled = fill(dlg);
      return true;
    }
    if (n.code == plat::ui::Notify::kHelp) {
      showHelp(dlg, n.id,
               {{plat::ui::kIdOk, helpId(kNewEntryDialog, plat::ui::kIdOk)},
                {plat::ui::kIdCancel, helpId(kNewEntryDialog, plat::ui::kIdCancel)},
                {kNewEntryList, helpId(kNewEntryDialog, kNewEntryList)}});
      return true;
    }
    return false;
  });
  if (!d)
    return {};
  // With nothing to choose from, the user gets a message and chosen stays empty, which callers
  // take as no choice.
  if (!filled) {
    messageBox(d->hwnd(), str::kNoBooks, str::kBookCaption, plat::mb::kOk);
    d->end(3);
  } else {
    // The dialog confirms its preselected container at once, as OK would.
    const plat::ui::Control* list = d->control(kNewEntryList);
    if (list && list->selection >= 0 && list->selection < static_cast<int>(ids.size()))
      chosen = ids[static_cast<size_t>(list->selection)];
    d->end(plat::ui::kIdOk);
  }
  (void)plat::ui::winHelp(d->hwnd(), helpFilePath(), plat::ui::help::kQuit, 0, nullptr);
  (void)d->runModal();
  return chosen;
}

// The table of a container's entries with New, Properties and Delete. The base keeps the tree, the
// rows and the search; this class supplies the columns, the cells and the button actions. Row i of
// the list control and m_rows[i] describe the same entry, so changes go to both.
class AddressBookDialog final : public BrowserDialog {
 public:
  AddressBookDialog(UIParam parent, UABHandle* handle) : BrowserDialog(kBookDialog, parent, handle) {}

 protected:
  bool onInit() override;
  bool onNotify(const plat::ui::Notification& n) override;
  void fillList(const ContainerNode& node) override;

 private:
  // Gives six cells in the order of the titles in onInit, which is also the order kBookColumns
  // sorts by. Containers and distribution lists get their name and five empty cells.
  std::vector<std::string> cellsOf(const Entry& e) const {
    std::vector<std::string> cells(6);
    cells[0] = e.name;
    if (e.kind == kKindMailUser)
      cells = {e.name, e.mail.businessFax, e.mail.homeFax, e.mail.primaryFax, e.mail.company, e.mail.department};
    return cells;
  }
  void updateButtons();
  void newEntry();
  void properties();
  void deleteEntries();
};

// The columns come first because buildTree may select the default directory and fill the list
// straight away. When buildTree returns false it has already told the user and ended the dialog,
// so the notification still counts as handled.
bool AddressBookDialog::onInit() {
  const int titles[] = {str::kColName,       str::kColBusinessFax, str::kColHomeFax,
                        str::kColPrimaryFax, str::kColCompany,     str::kColDepartment};
  for (int i = 0; i < 6; ++i)
    insertColumn(i, text(titles[i]));
  if (!buildTree())
    return true;
  // Needed even though fillList does the same: with no default directory found, fillList has not
  // run and the buttons would keep their initial state.
  updateButtons();
  // displayAddressBook looks for an open dialog by this same text, so the two must stay equal.
  m_dialog->setCaption(text(str::kBookTitle));
  (void)plat::SetForegroundWindow(m_dialog->hwnd());
  return true;
}

// Lists the sub-containers first, then the entries. The contents are read unsplit, so a person
// with both a business and a home fax takes one row with both columns filled.
void AddressBookDialog::fillList(const ContainerNode& node) {
  clearList();
  std::vector<Entry> entries;
  Reader r = reader();
  (void)r.containerRows(node.id, entries);  // failed reads list what was read
  (void)r.contents(node.id, false, entries);
  for (auto& e : entries) {
    // Built in its own statement because the entry is moved from in the next one; in a single call
    // the cells could be made from an emptied entry.
    auto cells = cellsOf(e);
    addRow(std::move(e), std::move(cells));
  }
  if (!m_rows.empty())
    m_dialog->edit(kList)->selection = 0;
  updateButtons();
}

void AddressBookDialog::updateButtons() {
  // Properties works on exactly one row, while Delete accepts one or more.
  const size_t selected = selectedRows().size();
  m_dialog->enable(kPropertiesButton, selected == 1);
  m_dialog->enable(kDeleteButton, selected >= 1);
}

// Lets the user pick a container, then hands over to the address book's own New Entry dialog. An
// empty choice ends it without a message here.
void AddressBookDialog::newEntry() {
  EntryId container = chooseContainer(m_handle, m_dialog->hwnd());
  if (container.empty())
    return;
  uint32_t cbNew = 0;
  ENTRYID* newId = nullptr;
  HRESULT h = m_handle->addressBook->NewEntry(m_dialog->hwnd(), 0, idSize(container), idPtr(container), 0, nullptr,
                                              &cbNew, &newId);
  if (!failed(h)) {
    const ContainerNode* node = selectedNode();
    // The list is refilled only when the new entry went into the container on display; otherwise
    // nothing visible has changed.
    if (node && node->id == container) {
      fillList(*node);
      // The identifier is optional even on success. fillList has selected row 0, and that
      // selection stays when no row has the same identifier bytes.
      if (newId) {
        EntryId made(reinterpret_cast<uint8_t*>(newId), reinterpret_cast<uint8_t*>(newId) + cbNew);
        for (size_t i = 0; i < m_rows.size(); ++i)
          if (m_rows[i].id == made)
            m_dialog->edit(kList)->selection = static_cast<int>(i);
      }
      updateButtons();
    }
  }
  if (newId)
    (void)m_handle->session->FreeBuffer(newId);  // the identifier was only compared
}

// Shows the details dialog for the selected entry, then reads the entry again so that edits made
// there appear in its row. The row keeps its place even if its name changed.
void AddressBookDialog::properties() {
  const auto rows = selectedRows();
  if (rows.empty())
    return;
  Entry& e = m_rows[static_cast<size_t>(rows[0])];
  plat::HWND window = m_dialog->hwnd();
  // Details takes a pointer to the window handle, so it gets a variable of its own.
  UIParam param = window;
  HRESULT h =
      m_handle->addressBook->Details(&param, nullptr, nullptr, idSize(e.id), idPtr(e.id), nullptr, nullptr, nullptr, 1);
  // Tested before the general failure, since closing the details with Cancel would otherwise bring
  // up the "no properties" message.
  if (h == MAPI_E_USER_CANCEL)
    return;
  if (failed(h)) {
    messageBox(window, str::kNoProperties, str::kBookCaption, plat::mb::kOk);
    return;
  }
  uint32_t type = 0;
  Own<IMAPIProp> object;
  if (failed(m_handle->addressBook->OpenEntry(idSize(e.id), idPtr(e.id), nullptr, 0, &type, object.putUnknown())) ||
      !object)
    return;
  // Asks for the same tags in the same order as a contents read, because mailUserFromRow finds its
  // values by position. The block has room for kContentsColumns tags and the copy takes all of
  // contentsTags(), so that list must not be longer than the constant.
  std::vector<uint8_t> block(sizeOfTagArray(kContentsColumns));
  auto* tags = reinterpret_cast<SPropTagArray*>(block.data());
  tags->cValues = kContentsColumns;
  std::copy(contentsTags().begin(), contentsTags().end(), tags->aulPropTag);
  uint32_t count = 0;
  SPropValue* values = nullptr;
  if (failed(object->GetProps(tags, 0, &count, &values)) || !values)
    return;
  if (e.kind == kKindMailUser) {
    Reader::mailUserFromRow(values, count, e);
  } else {
    e.name = textOf(values, count, 0, PR_DISPLAY_NAME);
  }
  (void)m_handle->session->FreeBuffer(values);  // read into the row
  m_dialog->edit(kList)->rows[static_cast<size_t>(rows[0])] = cellsOf(e);
}

// Refuses the whole request if a container is among the selected rows, before anything is deleted
// or the user is asked.
void AddressBookDialog::deleteEntries() {
  const auto rows = selectedRows();
  if (rows.empty())
    return;
  // These records point into the identifiers held by m_rows, so m_rows must not change until
  // DeleteEntries has returned.
  std::vector<SBinary> ids;
  for (int i : rows) {
    Entry& e = m_rows[static_cast<size_t>(i)];
    if (e.kind == kKindContainer) {
      messageBox(m_dialog->hwnd(), str::kNoContainerDelete, str::kBookCaption, plat::mb::kOk);
      return;
    }
    ids.push_back(SBinary{idSize(e.id), e.id.data()});
  }
  // The second button, No, is the default, so pressing Enter by habit deletes nothing.
  if (messageBox(m_dialog->hwnd(), rows.size() == 1 ? str::kDeleteOne : str::kDeleteMany, str::kEditorCaption,
                 plat::mb::kYesNo | plat::mb::kDefButton2 | plat::mb::kIconQuestion) != plat::idc::kYes)
    return;
  const ContainerNode* node = selectedNode();
  if (!node)
    return;
  EntryId containerId = node->id;
  uint32_t type = 0;
  Own<IABContainer> container;
  ENTRYLIST list{static_cast<uint32_t>(ids.size()), ids.data()};
  HRESULT h = m_handle->addressBook->OpenEntry(idSize(containerId), idPtr(containerId), nullptr, 0, &type,
                                               container.putUnknown());
  if (!failed(h) && container)
    h = container->DeleteEntries(&list, 0);
  // A failure leaves the displayed rows as they are.
  if (failed(h) || !container) {
    messageBox(m_dialog->hwnd(), str::kNotAllDeleted, str::kBookCaption, plat::mb::kOk);
    updateButtons();
    return;
  }
  auto listEdit = m_dialog->edit(kList);
  // Goes from the highest index down. With rows 1 and 3, erasing 1 first would move old row 3 to
  // index 2 and the second erase would hit the wrong row.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    listEdit->rows.erase(listEdit->rows.begin() + *it);
    m_rows.erase(m_rows.begin() + *it);
  }
  // The old index may now lie past the end or on a different entry, so nothing is left selected
  // and the update below disables Properties and Delete.
  listEdit->selection = -1;
  (void)m_dialog->setFocus(kList);
  updateButtons();
}

bool AddressBookDialog::onNotify(const plat::ui::Notification& n) {
  using plat::ui::Notify;
  switch (n.code) {
    case Notify::kSelChange:
      // A new tree item refills the list through onTreeSelection; a change in the list itself
      // needs just the buttons.
      if (n.id == kTree)
        onTreeSelection();
      updateButtons();
      return true;
    case Notify::kDoubleClick:
      if (n.id == kList)
        properties();
      return true;
    case Notify::kChanged:
      // The search writes the list's selection directly, so the buttons are brought up to date
      // here.
      if (n.id == kSearchEdit) {
        onSearchEdited();
        updateButtons();
      }
      return true;
    case Notify::kClicked:
      if (n.id == kNewButton)
        newEntry();
      else if (n.id == kPropertiesButton)
        properties();
      else if (n.id == kDeleteButton)
        deleteEntries();
      else
        return false;
      updateButtons();
      return true;
    case Notify::kHelp:
      showHelp(*m_dialog, n.id,
               {{kTree, helpId(kBookDialog, kTree)},
                {kList, helpId(kBookDialog, kList)},
                {kDeleteButton, helpId(kBookDialog, kDeleteButton)},
                {kNewButton, helpId(kBookDialog, kNewButton)},
                {kPropertiesButton, helpId(kBookDialog, kPropertiesButton)},
                {kSearchEdit, helpId(kBookDialog, kSearchEdit)},
                {plat::ui::kIdOk, helpId(kBookDialog, plat::ui::kIdOk)}});
      return true;
    default:
      return false;
  }
}

// Returns 1 for success and 0 for failure. An address book already on screen is restored and
// brought forward instead of opening a second one, and that counts as success.
int32_t displayAddressBook(UABHandle* given, UIParam parent) {
  if (plat::HWND open = plat::FindWindow(kDialogClass, text(str::kBookTitle).c_str())) {
    (void)plat::ShowWindow(open, plat::ui::sw::kRestore);
    (void)plat::SetForegroundWindow(open);
    return 1;
  }
  UsedHandle handle(given, parent);
  if (!handle)
    return 0;
  AddressBookDialog dialog(parent, handle.get());
  int result = dialog.run();
  // run gives -1 when the dialog could not be made; lastResult is then left untouched.
  if (result == -1)
    return 0;
  // Leaving by cancel is a normal way to close the book, so it is stored as 0 and reported as
  // success.
  if (result == MAPI_E_USER_CANCEL)
    result = 0;
  handle.get()->lastResult = result;
  return result >= 0 ? 1 : 0;
}

// Stores the record as a new entry in the chosen container: choose, make it the personal address
// book, check the record, pick the fax property, create from the container's template, set, save,
// and show details on request. The container is chosen and set before the record is looked at.
HRESULT createContact(UABHandle* given, UIParam parent, const uint8_t* record, uint32_t flags) {
  UsedHandle handle(given, parent);
  if (!handle)
    return E_FAIL;
  UABHandle* h = handle.get();
  // Exits from here on go through this, so that the handle's lastResult matches what the caller
  // gets. A cancelled dialog becomes 0.
  auto finish = [&](HRESULT result) {
    if (result == MAPI_E_USER_CANCEL)
      result = 0;
    h->lastResult = result;
    return result;
  };
  EntryId chosen = chooseContainer(h, static_cast<plat::HWND>(parent));
  if (chosen.empty())
    return finish(E_FAIL);
  (void)h->addressBook->SetPAB(idSize(chosen), idPtr(chosen));  // GetPAB below answers either way
  if (!record)
    return finish(E_INVALIDARG);
  // The caller's record must have at least recip::kSize bytes, as no length comes with the
  // pointer.
  const Recipient r = readRecipientRecord({record, recip::kSize});
  // A name is required, and either a fax number or an email address. With just an email address
  // the record passes and the fax property is written as an empty string.
  if (r.name.empty() || (r.fax.empty() && r.email.empty()))
    return finish(E_INVALIDARG);

  uint32_t cb = 0;
  ENTRYID* pabId = nullptr;
  // The entry goes into whichever book this names, which need not be the chosen one if SetPAB
  // failed.
  HRESULT st = h->addressBook->GetPAB(&cb, &pabId);
  if (failed(st) || !pabId)
    return finish(failed(st) ? st : E_FAIL);
  EntryId pab(reinterpret_cast<uint8_t*>(pabId), reinterpret_cast<uint8_t*>(pabId) + cb);
  (void)h->session->FreeBuffer(pabId);  // copied
  uint32_t type = 0;
  Own<IABContainer> container;
  // A call that succeeds without giving an object is turned into E_FAIL, since passing st on would
  // report success with nothing created.
  if (st = h->addressBook->OpenEntry(idSize(pab), idPtr(pab), nullptr, 0, &type, container.putUnknown());
      failed(st) || !container)
    return finish(failed(st) ? st : E_FAIL);

  // The flag decides between home and business, but a container that answers the property below
  // overrides both with the primary fax.
  uint32_t faxTag = (flags & kContactHomeFax) ? PR_HOME_FAX_NUMBER : PR_BUSINESS_FAX_NUMBER;
  std::vector<uint8_t> block;
  uint32_t count = 0;
  SPropValue* values = nullptr;
  if (!failed(container->GetProps(tagArray(block, {kPrimaryFaxChoice}), 0, &count, &values)) && values && count == 1 &&
      values[0].ulPropTag == kPrimaryFaxChoice)
    faxTag = PR_PRIMARY_FAX_NUMBER;
  if (values)
    (void)h->session->FreeBuffer(values);
  // Cleared so that a second GetProps that sets nothing does not leave the freed pointer to be
  // freed again.
  values = nullptr;
  EntryId templateId;
  if (!failed(container->GetProps(tagArray(block, {PR_DEF_CREATE_MAILUSER}), 0, &count, &values)) && values &&
      count == 1 && values[0].ulPropTag == PR_DEF_CREATE_MAILUSER)
    templateId.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
  if (values)
    (void)h->session->FreeBuffer(values);
  // CreateEntry needs the container's mail user template, so without one no entry can be made.
  if (templateId.empty())
    return finish(MAPI_E_NOT_FOUND);
  Own<IMAPIProp> entry;
  if (st = container->CreateEntry(idSize(templateId), idPtr(templateId), 0, entry.put()); failed(st) || !entry)
    return finish(failed(st) ? st : E_FAIL);
  container.reset();

  // The property values take writable pointers, so these copies provide them and must outlive the
  // SetProps call.
  std::string name = r.name, fax = r.fax, email = r.email.substr(0, kMaxEmail), company = r.company;
  std::string smtp = text(str::kSmtp);
  SPropValue set[5]{};
  set[0].ulPropTag = PR_DISPLAY_NAME, set[0].Value.lpszA = name.data();
  set[1].ulPropTag = faxTag, set[1].Value.lpszA = fax.data();
  set[2].ulPropTag = PR_EMAIL_ADDRESS, set[2].Value.lpszA = email.data();
  set[3].ulPropTag = PR_ADDRTYPE, set[3].Value.lpszA = smtp.data();
  set[4].ulPropTag = PR_COMPANY_NAME, set[4].Value.lpszA = company.data();
  if (st = entry->SetProps(5, set, nullptr); failed(st))
    return finish(st);
  // The identifier is read after the save because a new MAPI object may have none before it.
  if (st = entry->SaveChanges(1); failed(st))
    return finish(st);
  // Left empty if the identifier cannot be read; the contact is saved by then, so this merely
  // skips the details.
  EntryId made;
  if (!failed(entry->GetProps(tagArray(block, {PR_ENTRYID}), 0, &count, &values)) && values && count == 1 &&
      values[0].ulPropTag == PR_ENTRYID)
    made.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
  if (values)
    (void)h->session->FreeBuffer(values);
  entry.reset();
  // The result of Details becomes the result of the call: a cancel ends up as 0, but another
  // failure is returned although the contact has been saved.
  if ((flags & kContactShowDetails) && !made.empty()) {
    UIParam window = parent;
    st = h->addressBook->Details(&window, nullptr, nullptr, idSize(made), idPtr(made), nullptr, nullptr, nullptr, 1);
  }
  return finish(st);
}

}  // namespace
}  // namespace svabook

extern "C" {

int32_t DisplayAddressBook(UABHandle* handle, svab::UIParam parent) {
  return plat::guardExport<int32_t>(0, [&] {
    // Comes first because displayAddressBook looks up the window title text at once.
    svabook::registerOwnResources();
    return svabook::displayAddressBook(handle, parent);
  });
}

svab::HRESULT CreateContact(UABHandle* handle, svab::UIParam parent, const uint8_t* record, uint32_t flags) {
  return plat::guardExport<svab::HRESULT>(svab::E_FAIL, svab::E_OUTOFMEMORY, [&] {
    svabook::registerOwnResources();
    return svabook::createContact(handle, parent, record, flags);
  });
}

}  // extern "C"
