// The browser base: table reads, the mail-user rule, the tree, the list and the search.
#include "browser.h"

#include <algorithm>
#include <cstring>

#include "plat/ascii.h"
#include "plat/ui.h"

namespace svabook {

namespace {

constexpr uint32_t PR_ORIGINAL_DISPLAY_NAME = 0x3A13001E;
constexpr uint32_t PR_DEPARTMENT_NAME = 0x3A18001E;

// Column positions of the contents set.
enum Col : size_t {
  kName = 0,
  kId = 1,
  kType = 2,
  kAddrType = 3,
  kPrimaryFax = 4,
  kHomeFax = 5,
  kHomeExtra1 = 6,
  kHomeExtra2 = 7,
  kBusinessFax = 8,
  kBusinessExtra1 = 9,
  kBusinessExtra2 = 10,
  kOriginalName = 11,
  kEmail = 12,
  kCompany = 13,
  kDepartment = 14,
  kPrimaryPhone = 15,
  kBusinessPhone = 16,
  kHomePhone = 18,
  kOtherPhone = 23,
};

const std::vector<uint32_t> kHierarchyTags = {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_DEPTH};

EntryId idOf(const SPropValue* values, uint32_t count) {
  if (!values || count <= kId || values[kId].ulPropTag != PR_ENTRYID || !values[kId].Value.bin.lpb)
    return {};
  const SBinary& b = values[kId].Value.bin;
  return EntryId(b.lpb, b.lpb + b.cb);
}

int32_t longOf(const SPropValue* values, uint32_t count, size_t column, uint32_t tag) {
  if (!values || column >= count || values[column].ulPropTag != tag)
    return -1;
  return values[column].Value.l;
}

bool endsWith(const std::string& s, const std::string& end) {
  return !end.empty() && s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

const std::vector<uint32_t>& contentsTags() {
  static const std::vector<uint32_t> tags = {PR_DISPLAY_NAME,
                                             PR_ENTRYID,
                                             PR_OBJECT_TYPE,
                                             PR_ADDRTYPE,
                                             PR_PRIMARY_FAX_NUMBER,
                                             PR_HOME_FAX_NUMBER,
                                             0x5805001E,
                                             0x5806001E,
                                             PR_BUSINESS_FAX_NUMBER,
                                             0x5802001E,
                                             0x5803001E,
                                             PR_ORIGINAL_DISPLAY_NAME,
                                             PR_EMAIL_ADDRESS,
                                             PR_COMPANY_NAME,
                                             PR_DEPARTMENT_NAME,
                                             0x3A1A001E,
                                             0x3A08001E,
                                             0x3A1B001E,
                                             0x3A09001E,
                                             0x3A1C001E,
                                             0x3A1D001E,
                                             0x3A1E001E,
                                             0x3A21001E,
                                             0x3A1F001E};
  return tags;
}

template <class Fn>
HRESULT Reader::readTable(const EntryId& id, Table which, const std::vector<uint32_t>& tags, Fn&& fn) {
  if (!m_book || !m_freeProws)
    return E_FAIL;
  EntryId copy = id;
  uint32_t type = 0;
  Own<IMAPIContainer> container;
  if (HRESULT h = m_book->OpenEntry(idSize(copy), idPtr(copy), nullptr, 0, &type, container.putUnknown()); failed(h))
    return h;
  if (!container)
    return E_FAIL;
  Own<IMAPITable> table;
  HRESULT h = which == Table::kHierarchy ? container->GetHierarchyTable(0, table.put())
                                         : container->GetContentsTable(0, table.put());
  if (failed(h))
    return h;
  if (!table)
    return E_FAIL;
  std::vector<uint8_t> tagBlock(sizeOfTagArray(static_cast<uint32_t>(tags.size())));
  auto* tagArray = reinterpret_cast<SPropTagArray*>(tagBlock.data());
  tagArray->cValues = static_cast<uint32_t>(tags.size());
  std::memcpy(tagArray->aulPropTag, tags.data(), tags.size() * 4);
  if (h = table->SetColumns(tagArray, 0); failed(h))
    return h;
  if (h = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr); failed(h))
    return h;
  uint32_t count = 0;
  if (h = table->GetRowCount(0, &count); failed(h))
    return h;
  while (count != 0) {
    const uint32_t ask = count >= m_rules.batch ? m_rules.batch : count;
    SRowSet* rows = nullptr;
    ++m_queries;
    if (h = table->QueryRows(static_cast<int32_t>(ask), 0, &rows); failed(h))
      return h;
    if (!rows)
      return S_OK;
    const uint32_t got = rows->cRows;
    for (uint32_t i = 0; i < got; ++i)
      fn(rows->aRow[i].lpProps, rows->aRow[i].cValues);
    m_freeProws(rows);
    if (got == 0)
      break;
    count = got >= count ? 0 : count - got;
  }
  return S_OK;
}

HRESULT Reader::containers(const EntryId& container, int level, bool deep, ContainerList& out) {
  ContainerList read;
  HRESULT h = readTable(container, Table::kHierarchy, kHierarchyTags, [&](const SPropValue* v, uint32_t n) {
    auto node = std::make_unique<ContainerNode>();
    node->name = textOf(v, n, kName, PR_DISPLAY_NAME);
    node->id = idOf(v, n);
    node->level = level;
    read.push_back(std::move(node));
  });
  if (failed(h) && m_rules.dropOnFailure)
    read.clear();
  for (auto& node : read) {
    if (deep && !node->id.empty()) {
      // A sub-container read that fails ends silently: what was read is kept.
      (void)containers(node->id, 2, true, node->children);
      node->childrenRead = true;
    }
    out.push_back(std::move(node));
  }
  return h;
}

HRESULT Reader::containerRows(const EntryId& container, std::vector<Entry>& out) {
  return readTable(container, Table::kHierarchy, kHierarchyTags, [&](const SPropValue* v, uint32_t n) {
    Entry e;
    e.name = textOf(v, n, kName, PR_DISPLAY_NAME);
    e.kind = kKindContainer;
    e.id = idOf(v, n);
    out.push_back(std::move(e));
  });
}

void Reader::mailUserFromRow(const SPropValue* v, uint32_t n, Entry& e) {
  e.kind = kKindMailUser;
  e.name = textOf(v, n, kName, PR_DISPLAY_NAME);
  MailValues& m = e.mail;
  m.company = textOf(v, n, kCompany, PR_COMPANY_NAME);
  m.department = textOf(v, n, kDepartment, PR_DEPARTMENT_NAME);
  m.email = textOf(v, n, kEmail, PR_EMAIL_ADDRESS);
  m.primaryPhone = textOf(v, n, kPrimaryPhone, contentsTags()[kPrimaryPhone]);
  m.homePhone = textOf(v, n, kHomePhone, contentsTags()[kHomePhone]);
  m.businessPhone = textOf(v, n, kBusinessPhone, contentsTags()[kBusinessPhone]);
  m.otherPhone = textOf(v, n, kOtherPhone, contentsTags()[kOtherPhone]);
  e.id = idOf(v, n);
  if (textOf(v, n, kAddrType, PR_ADDRTYPE) == text(str::kFaxAddrType)) {
    // A fax address: "name@number", the display name "name (kind)".
    const std::string original = textOf(v, n, kOriginalName, PR_ORIGINAL_DISPLAY_NAME);
    const size_t skip = original.size() + 1;
    const std::string number = m.email.size() >= skip ? m.email.substr(skip) : std::string();
    if (endsWith(e.name, text(str::kEndHome)))
      m.homeFax = number;
    else if (endsWith(e.name, text(str::kEndBusiness)))
      m.businessFax = number;
    else if (endsWith(e.name, text(str::kEndOther)))
      m.otherFax = number;
    e.name = original;
    return;
  }
  const auto& tags = contentsTags();
  m.primaryFax = textOf(v, n, kPrimaryFax, tags[kPrimaryFax]);
  m.businessFax = textOf(v, n, kBusinessFax, tags[kBusinessFax]);
  m.businessExtra1 = textOf(v, n, kBusinessExtra1, tags[kBusinessExtra1]);
  m.businessExtra2 = textOf(v, n, kBusinessExtra2, tags[kBusinessExtra2]);
  m.homeFax = textOf(v, n, kHomeFax, tags[kHomeFax]);
  m.homeExtra1 = textOf(v, n, kHomeExtra1, tags[kHomeExtra1]);
  m.homeExtra2 = textOf(v, n, kHomeExtra2, tags[kHomeExtra2]);
}

HRESULT Reader::contents(const EntryId& container, bool split, std::vector<Entry>& out) {
  std::vector<uint32_t> tags(contentsTags().begin(), contentsTags().begin() + m_rules.contentsColumns);
  std::vector<Entry> read;
  HRESULT h = readTable(container, Table::kContents, tags, [&](const SPropValue* v, uint32_t n) {
    const int32_t type = longOf(v, n, kType, PR_OBJECT_TYPE);
    if (type == static_cast<int32_t>(MAPI_MAILUSER)) {
      Entry e;
      mailUserFromRow(v, n, e);
      if (split && !e.mail.businessFax.empty() && !e.mail.homeFax.empty()) {
        Entry home = e;
        home.mail.businessFax.clear();
        e.mail.homeFax.clear();
        read.push_back(std::move(home));
      }
      read.push_back(std::move(e));
    } else if (type == static_cast<int32_t>(MAPI_DISTLIST)) {
      Entry e;
      e.kind = kKindDistList;
      e.name = textOf(v, n, kName, PR_DISPLAY_NAME);
      e.id = idOf(v, n);
      read.push_back(std::move(e));
    }
  });
  if (failed(h) && m_rules.dropOnFailure)
    read.clear();
  for (auto& e : read)
    out.push_back(std::move(e));
  return h;
}

void Reader::readMembers(Entry& list) {
  if (list.membersRead)
    return;
  list.membersRead = true;
  (void)readTable(list.id, Table::kContents, contentsTags(), [&](const SPropValue* v, uint32_t n) {
    const int32_t type = longOf(v, n, kType, PR_OBJECT_TYPE);
    const std::string name = textOf(v, n, kName, PR_DISPLAY_NAME);
    if (type == static_cast<int32_t>(MAPI_MAILUSER))
      list.members.push_back(name);
    else if (type == static_cast<int32_t>(MAPI_DISTLIST))
      list.members.push_back("[" + name + "]");
    else
      list.members.emplace_back();
  });
}

int findByPrefix(const std::vector<Entry>& rows, std::string_view text) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (plat::startsWithNoCase(rows[i].name, text))
      return static_cast<int>(i);
  return -1;
}

int compareFaxDigits(std::string_view a, std::string_view b) {
  size_t i = 0, k = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (true) {
    while (i < a.size() && !digit(a[i]))
      ++i;
    while (k < b.size() && !digit(b[k]))
      ++k;
    const bool endA = i >= a.size(), endB = k >= b.size();
    if (endA || endB)
      return endA == endB ? 0 : (endA ? -1 : 1);
    if (a[i] != b[k])
      return a[i] < b[k] ? -1 : 1;
    ++i;
    ++k;
  }
}

const std::string& sortFax(const MailValues& m) {
  if (!m.businessFax.empty())
    return m.businessFax;
  if (!m.homeFax.empty())
    return m.homeFax;
  if (!m.primaryFax.empty())
    return m.primaryFax;
  return m.otherFax;
}

int faxKind(const MailValues& m) {
  if (!m.businessFax.empty())
    return 1;
  if (!m.homeFax.empty())
    return 2;
  if (!m.primaryFax.empty())
    return 0;
  if (!m.otherFax.empty())
    return 3;
  return 4;
}

namespace {

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

using TextColumn = std::string MailValues::*;

// Columns 1 to 5 of each list past the name; a null field is a column with its own order.
constexpr TextColumn kRecipColumns[] = {nullptr, nullptr, &MailValues::email, &MailValues::company,
                                        &MailValues::department};
constexpr TextColumn kBookColumns[] = {&MailValues::businessFax, &MailValues::homeFax, &MailValues::primaryFax,
                                       &MailValues::company, &MailValues::department};

int textKey(const Entry& a, const Entry& b, int column, const TextColumn (&columns)[5]) {
  if (column < 1 || column > 5)
    return 0;
  const TextColumn field = columns[column - 1];
  return sign((a.mail.*field).compare(b.mail.*field));
}

int recipKey(const Entry& a, const Entry& b, int column) {
  if (column == 1)
    return compareFaxDigits(sortFax(a.mail), sortFax(b.mail));
  if (column == 2)
    return sign(faxKind(a.mail) - faxKind(b.mail));
  return textKey(a, b, column, kRecipColumns);
}

int bookKey(const Entry& a, const Entry& b, int column) { return textKey(a, b, column, kBookColumns); }

// The rule both dialogs share: the clicked column, then the names, then the other keys in
// `order`, the higher kind first wherever the kinds differ.
template <class Key>
int compareRows(const Entry& a, const Entry& b, int column, std::initializer_list<int> order, Key key) {
  if (column >= 1 && column <= 5) {
    if (a.kind != b.kind)
      return a.kind > b.kind ? -1 : 1;
    if (a.kind == kKindMailUser)
      if (int c = key(a, b, column))
        return c;
  }
  if (int c = sign(a.name.compare(b.name)))
    return c;
  if (a.kind != b.kind)
    return a.kind > b.kind ? -1 : 1;
  if (a.kind != kKindMailUser)
    return 0;
  for (int k : order)
    if (k != column)
      if (int c = key(a, b, k))
        return c;
  return 0;
}

}  // namespace

int compareRecipRows(const Entry& a, const Entry& b, int column) {
  return compareRows(a, b, column, {2, 1, 4, 5, 3}, recipKey);
}

int compareBookRows(const Entry& a, const Entry& b, int column) {
  return compareRows(a, b, column, {1, 2, 3, 4, 5}, bookKey);
}

std::vector<size_t> sortOrder(const std::vector<Entry>& rows, int column, bool descending, RowCompare compare) {
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int c = compare(rows[a], rows[b], column);
    return descending ? c > 0 : c < 0;
  });
  return order;
}

BrowserDialog::BrowserDialog(int templateId, UIParam parent, UABHandle* handle)
    : m_handle(handle), m_templateId(templateId), m_parent(parent) {}

BrowserDialog::~BrowserDialog() = default;

int BrowserDialog::run() {
  const plat::ui::DialogTemplate* tmpl = dialogTemplate(m_templateId);
  if (!tmpl)
    return -1;
  m_own = plat::ui::Dialog::create(*tmpl, static_cast<plat::HWND>(m_parent),
                                   [this](plat::ui::Dialog& d, const plat::ui::Notification& n) {
                                     m_dialog = &d;
                                     if (n.code == plat::ui::Notify::kInit)
                                       return onInit();
                                     return onNotify(n);
                                   });
  if (!m_own)
    return -1;
  const int result = m_own->ended() ? m_own->result() : m_own->runModal();
  m_own.reset();
  m_dialog = nullptr;
  return result;
}

void BrowserDialog::addNodes(int parent, const ContainerList& nodes) {
  for (const auto& node : nodes) {
    const int handle = m_dialog->edit(kTree)->addTreeItem(parent, node->name);
    if (handle > static_cast<int>(m_treeNodes.size()))
      m_treeNodes.resize(static_cast<size_t>(handle), nullptr);
    m_treeNodes[static_cast<size_t>(handle) - 1] = node.get();
    addNodes(handle, node->children);
  }
}

bool BrowserDialog::buildTree() {
  (void)reader().containers({}, 1, true, m_roots);  // a failed read shows what was read
  if (m_roots.empty()) {
    messageBox(m_dialog->hwnd(), str::kNoBooks, str::kBookCaption, plat::mb::kOk);
    m_dialog->end(3);
    return false;
  }
  addNodes(0, m_roots);
  uint32_t cb = 0;
  ENTRYID* id = nullptr;
  if (!failed(m_handle->addressBook->GetDefaultDir(&cb, &id)) && id) {
    EntryId wanted(reinterpret_cast<uint8_t*>(id), reinterpret_cast<uint8_t*>(id) + cb);
    (void)state().core.freeBuffer(id);  // the copy is all we need
    // Depth first: the tree handles were given in that order.
    for (size_t i = 0; i < m_treeNodes.size(); ++i)
      if (m_treeNodes[i] && m_treeNodes[i]->id == wanted) {
        m_dialog->edit(kTree)->selectedTreeItem = static_cast<int>(i) + 1;
        onTreeSelection();
        break;
      }
  }
  return true;
}

void BrowserDialog::insertColumn(int column, const std::string& title) {
  auto list = m_dialog->edit(kList);
  if (column > static_cast<int>(list->columns.size()))
    column = static_cast<int>(list->columns.size());
  // The header's width at 6 pixels a character, and 25 more.
  list->columns.insert(list->columns.begin() + column,
                       plat::ui::ListColumn{title, static_cast<int>(title.size()) * 6 + 25});
}

void BrowserDialog::clearList() {
  m_dialog->edit(kList)->clearItems();
  m_rows.clear();
}

void BrowserDialog::addRow(Entry entry, std::vector<std::string> cells, int at) {
  auto list = m_dialog->edit(kList);
  if (at < 0 || at > static_cast<int>(m_rows.size())) {
    list->rows.push_back(std::move(cells));
    m_rows.push_back(std::move(entry));
    return;
  }
  list->rows.insert(list->rows.begin() + at, std::move(cells));
  m_rows.insert(m_rows.begin() + at, std::move(entry));
}

const ContainerNode* BrowserDialog::selectedNode() const {
  const plat::ui::Control* tree = m_dialog->control(kTree);
  const int handle = tree ? tree->selectedTreeItem : 0;
  if (handle < 1 || handle > static_cast<int>(m_treeNodes.size()))
    return nullptr;
  return m_treeNodes[static_cast<size_t>(handle) - 1];
}

std::vector<int> BrowserDialog::selectedRows() const {
  const plat::ui::Control* list = m_dialog->control(kList);
  if (!list || list->selection < 0 || list->selection >= static_cast<int>(m_rows.size()))
    return {};
  return {list->selection};
}

void BrowserDialog::onTreeSelection() {
  if (const ContainerNode* node = selectedNode())
    fillList(*node);
}

void BrowserDialog::onSearchEdited() {
  if (m_dialog->text(kSearchEdit).size() > 128)
    m_dialog->setText(kSearchEdit, m_dialog->text(kSearchEdit).substr(0, 128));
  onSearch();
}

void BrowserDialog::onSearch() {
  const std::string typed = m_dialog->text(kSearchEdit);
  if (m_rows.empty() || typed.empty() || typed == m_lastSearch)
    return;
  m_lastSearch = typed;
  const int found = findByPrefix(m_rows, typed);
  if (found >= 0)
    m_dialog->edit(kList)->selection = found;
}

}  // namespace svabook
