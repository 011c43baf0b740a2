// The view's Details list: the column tables and their stored widths, the texts of the columns,
// the order of the entries, and FillList, which fills the visible control from the folder's
// listing.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "helpers.h"
#include "item_files.h"
#include "new_faxes.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/registry.h"
#include "plat/shell_notify.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "shell_folder.h"
#include "svhub4_model.h"
#include "view_internal.h"

namespace svhub4::surface {
namespace {

// Keeps one column table per group of folders for the whole process and moves widths between
// registry, tables and control: GetGlobalSettings loads the tables, InitList copies them to the
// control, SaveColumnWidths copies them back, and SaveColumnSettings stores them. FillList
// enumerates the folder into m_list or m_thumbs, SortList orders m_list with compareListItems, and
// ShowList rebuilds the control's rows in that order, so a row number is also an index into
// m_list. The list methods need the pane to exist, and FillList works again only after the filled
// flags have been cleared, as Refresh does.
constexpr int kDefaultWidth = 100;
// Each registry value holds this many widths, 4 * 10 = 40 bytes, although the longest table has
// seven columns. Raising the number would make GetGlobalSettings reject values already stored as
// too short.
constexpr size_t kStoredWidths = 10;

// The first number of a row is the string id of the title, the second the column id that
// columnText and compareListItems switch on. A row's position is the column's index in the control
// and in the stored widths, so moving rows gives stored widths to other columns.
std::vector<ColumnRow> generalTable() {
  return {
      {100, 2, 0, kDefaultWidth}, {101, 7, 1, kDefaultWidth}, {102, 9, 0, kDefaultWidth}, {103, 8, 0, kDefaultWidth}};
}
std::vector<ColumnRow> outboxTable() {
  return {{110, 1, 0, kDefaultWidth}, {100, 3, 0, kDefaultWidth}, {111, 4, 0, kDefaultWidth},
          {115, 5, 1, kDefaultWidth}, {101, 7, 1, kDefaultWidth}, {117, 8, 0, kDefaultWidth}};
}
std::vector<ColumnRow> faxTable() {
  std::vector<ColumnRow> t = outboxTable();
  // The extra row goes between column ids 5 and 7. From there on the same index means different
  // columns: index 4 is id 6 here but id 7 in the outbox.
  t.insert(t.begin() + 4, ColumnRow{118, 6, 1, kDefaultWidth});
  return t;
}

// Whether a view of this process showed its list: only then are the widths written back.
std::atomic<bool> g_listShown{false};

// The position in the array is both the numeric value of ColumnTableKind that columnTable indexes
// with and the digit at the end of the registry value's name, so the three tables cannot change
// places on their own.
std::array<std::vector<ColumnRow>, 3>& tables() {
  static std::array<std::vector<ColumnRow>, 3> t = {generalTable(), outboxTable(), faxTable()};
  return t;
}

std::string shellSettingsKey() {
  char base[260];
  (void)GetSvRegBase(base, sizeof base);
  return std::string(base) + "\\ShellSettings";
}

// A SYSTEMTIME's fields: year, month, day of week, day, hour, minute, second, milliseconds.
struct Stamp {
  uint16_t f[8]{};
  // A zero year, month or day means there is no date. The time fields are not tested, so midnight
  // still counts as dated.
  bool dated() const { return f[0] != 0 && f[1] != 0 && f[3] != 0; }
};
Stamp stampOf(const std::array<uint8_t, 16>& bytes) {
  Stamp s;
  // The fields are little-endian pairs of bytes: E8 07 at the front reads as 0x07E8, the year
  // 2024.
  for (size_t i = 0; i < 8; ++i)
    s.f[i] = plat::loadLe16(bytes.data() + 2 * i);
  return s;
}
int compareStamps(const Stamp& a, const Stamp& b) {
  // Index 2, the day of the week, is left out because the date already determines it; comparing it
  // before the day would put a Monday the 30th ahead of a Friday the 6th.
  for (size_t i : {0, 1, 3, 4, 5, 6, 7})
    if (a.f[i] != b.f[i])
      return a.f[i] < b.f[i] ? -1 : 1;
  return 0;
}

bool isDocument(const ItemFields& f) { return (f.record.itemKind & kKindBitDocument) != 0; }
bool isJob(const ItemFields& f) { return f.record.itemKind == kKindFaxJob; }

// The time the date column shows: the event time for kinds 130 to 132, else the creation time.
Stamp shownTime(const ItemFields& f) {
  const uint32_t kind = f.record.itemKind;
  return stampOf(kind >= 130 && kind <= 132 ? f.eventTime : f.created);
}

// Gives an empty text for a stamp without a date and also when the system cannot format the date,
// so the cell stays blank instead of showing a time alone.
std::string shortDateTime(const Stamp& s) {
  if (!s.dated())
    return {};
  plat::LocalTime t{};
  t.year = s.f[0], t.month = s.f[1], t.dayOfWeek = s.f[2], t.day = s.f[3];
  t.hour = s.f[4], t.minute = s.f[5], t.second = s.f[6];
  char date[64] = "";
  if (plat::GetDateFormat(plat::kLocaleUserDefault, plat::kDateShortDate, &t, nullptr, date, sizeof date) == 0)
    return {};
  // The user's time without seconds.
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  char clock[32];
  // Hour 0 becomes 12 AM, hour 12 stays 12 PM, and 13:05 becomes 1:05 PM.
  std::snprintf(clock, sizeof clock, "%d:%02d %s", hour12, t.minute % 60, t.hour < 12 ? "AM" : "PM");
  return std::string(date) + " " + clock;
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

std::vector<ColumnRow>& columnTable(ColumnTableKind kind) { return tables()[static_cast<size_t>(kind)]; }

ColumnTableKind columnTableOf(uint32_t folderKind) {
  if (folderKind == kKindOutbox)
    return ColumnTableKind::Outbox;
  if (folderKind == kKindReceived || folderKind == kKindSent)
    return ColumnTableKind::Fax;
  return ColumnTableKind::General;
}

// The result is a column id, not an index, and it has to occur in the table columnTableOf picks
// for the same kind; CreateViewWindow searches that table for it to find the index.
int defaultSortColumn(uint32_t folderKind) {
  if (folderKind == kKindOutbox)
    return 1;
  if (folderKind == kKindReceived || folderKind == kKindSent)
    return 8;
  return 2;
}

void GetGlobalSettings() {
  // Defaults go in first, so whatever cannot be read below keeps a usable width.
  for (auto& table : tables())
    for (ColumnRow& row : table)
      row.width = kDefaultWidth;
  plat::RegKey key;
  if (key.open(plat::HKEY_CURRENT_USER, shellSettingsKey()) != 0)
    return;
  for (size_t t = 0; t < 3; ++t) {
    const std::optional<std::vector<uint8_t>> value = key.readBinary("ColumnSettings" + std::to_string(t));
    // A missing or short value ends the loading: if the second table's value is absent, the third
    // is not read either and both keep their defaults.
    if (!value || value->size() < 4 * kStoredWidths)
      return;
    std::vector<ColumnRow>& table = tables()[t];
    for (size_t c = 0; c < table.size() && c < kStoredWidths; ++c) {
      const int32_t width = static_cast<int32_t>(plat::loadLe32(value->data() + 4 * c));
      // A stored zero leaves the default in place. A negative number does get into the table, but
      // InitList shows the default for any width below 1.
      if (width != 0)
        table[c].width = width;
    }
  }
}

void SaveColumnSettings() {
  if (!g_listShown)
    return;
  plat::RegKey key;
  if (key.create(plat::HKEY_CURRENT_USER, shellSettingsKey()) != 0)
    return;
  for (size_t t = 0; t < 3; ++t) {
    std::vector<uint8_t> value(4 * kStoredWidths);
    const std::vector<ColumnRow>& table = tables()[t];
    // Ten widths are written whatever the table's length, with the default in the unused places,
    // so that the value passes the length check of GetGlobalSettings.
    for (size_t c = 0; c < kStoredWidths; ++c) {
      const int width = c < table.size() && table[c].width > 0 ? table[c].width : kDefaultWidth;
      plat::storeLe32(value.data() + 4 * c, static_cast<uint32_t>(width));
    }
    (void)key.writeBinary("ColumnSettings" + std::to_string(t), value);  // a setting lost is no failure
  }
}

std::string statusText(const ItemFields& f) {
  // Entries other than fax jobs know two status texts, chosen by whether the state is 1; a job's
  // text depends on its number of attempts as well.
  if (!isJob(f))
    return LoadModelString(f.state == 1 ? 550 : 551);
  return LoadModelString(JobStateString(f.state, f.jobAttempts));
}

std::string columnText(int columnId, const ItemFields& f, uint32_t folderKind) {
  char text[128];
  switch (columnId) {
    case 1:
      return statusText(f);
    case 2:
      return f.text;
    case 3:
      return f.partyName;
    case 4:
      return f.partyNumber;
    case 5:
      return std::to_string(f.pages);
    case 6:
      // A duration of 3725 seconds gives 01:02:05.
      std::snprintf(text, sizeof text, "%02u:%02u:%02u", f.duration / 3600, f.duration / 60 % 60, f.duration % 60);
      return text;
    case 7:
      if (!isDocument(f))
        return {};
      (void)FormatSizeKB(MakeSize64(f.sizeHigh, f.sizeLow), text, sizeof text);
      return text;
    case 8:
      // An outbox job in state 4 shows a fixed text in place of a time. compareListItems tests the
      // same condition for this column, so the two have to change together.
      if (folderKind == kKindOutbox && isJob(f) && f.state == 4)
        return LoadModelString(559);
      return shortDateTime(shownTime(f));
    case 9:
      (void)GetItemTypeName(f.record.itemKind, text, sizeof text);
      return text;
    default:
      return {};
  }
}

// Orders jobs by the rank of their state and, within one state, from the earliest time to the
// latest.
int compareJobs(const ItemFields& a, const ItemFields& b) {
  if (a.state == b.state) {
    const auto timeOf = [](const ItemFields& f, bool* event) {
      const Stamp e = stampOf(f.eventTime);
      *event = f.state == 6 && e.dated();
      return *event ? e : stampOf(f.created);
    };
    bool eventA = false, eventB = false;
    const Stamp ta = timeOf(a, &eventA), tb = timeOf(b, &eventB);
    // Within state 6, jobs with an event time come before those without, so two different kinds of
    // time are never compared with each other.
    if (eventA != eventB)
      return eventA ? -1 : 1;
    return compareStamps(ta, tb);
  }
  const auto rank = [](uint32_t state) {
    // The place in this array is the rank: state 4 has rank 1 and state 2 has rank 4, so 4 sorts
    // first. A state not listed gets 7 and goes to the end.
    constexpr uint32_t kOrder[] = {1, 4, 5, 6, 2, 3, 7};
    for (int i = 0; i < 7; ++i)
      if (kOrder[i] == state)
        return i;
    return 7;
  };
  return rank(a.state) < rank(b.state) ? -1 : rank(a.state) > rank(b.state) ? 1 : 0;
}

int compareListItems(const ItemFields& a, const ItemFields& b, const SortParameters& sort, uint16_t osCode) {
  const bool fileA = a.itemClass == kClassFile, fileB = b.itemClass == kClassFile;
  int result = 0;
  bool byClass = false;
  // Files and other entries are kept apart before the chosen column is looked at: in ascending
  // order the files come last.
  if (fileA != fileB) {
    result = fileA ? 1 : -1;
    byClass = true;
  } else {
    switch (sort.columnId) {
      case 1:
        result = isJob(a) && isJob(b) ? compareJobs(a, b) : plat::compareNoCase(statusText(a), statusText(b));
        break;
      case 2: {
        result = plat::compareNoCase(a.text, b.text);
        break;
      }
      case 3:
        result = plat::compareNoCase(a.partyName, b.partyName);
        break;
      case 4:
        result = plat::compareNoCase(a.partyNumber, b.partyNumber);
        break;
      case 5:
        result = a.pages < b.pages ? -1 : a.pages > b.pages ? 1 : 0;
        break;
      case 6:
        result = a.duration < b.duration ? -1 : a.duration > b.duration ? 1 : 0;
        break;
      case 7: {
        const int64_t sa = isDocument(a) ? MakeSize64(a.sizeHigh, a.sizeLow) : 0;
        const int64_t sb = isDocument(b) ? MakeSize64(b.sizeHigh, b.sizeLow) : 0;
        result = sa < sb ? -1 : sa > sb ? 1 : 0;
        break;
      }
      case 8: {
        const bool sendingA = sort.folderKind == kKindOutbox && isJob(a) && a.state == 4;
        const bool sendingB = sort.folderKind == kKindOutbox && isJob(b) && b.state == 4;
        // A job that shows the fixed text comes before any entry that shows a time; when both or
        // neither show it, the times decide.
        if (sendingA != sendingB) {
          result = sendingA ? -1 : 1;
          break;
        }
        const Stamp ta = shownTime(a), tb = shownTime(b);
        // Entries without a date follow the dated ones in ascending order. Without this test their
        // zero year would put them first.
        if (ta.dated() != tb.dated())
          result = ta.dated() ? -1 : 1;
        else
          result = compareStamps(ta, tb);
        break;
      }
      case 9: {
        char ta[128], tb[128];
        (void)GetItemTypeName(a.record.itemKind, ta, sizeof ta);
        (void)GetItemTypeName(b.record.itemKind, tb, sizeof tb);
        result = plat::compareNoCase(ta, tb);
        break;
      }
      default:
        break;
    }
  }
  result = sign(result);
  // With these system codes a descending sort leaves the files at the end; with other codes the
  // two groups change places too.
  const bool keepClass = byClass && (osCode == 0 || osCode == 1 || osCode == 2 || osCode == 16 || osCode == 17);
  if (sort.descending && !keepClass)
    result = -result;
  return result;
}

// ---- the view's list ----

void CShellView::InitList() {
  if (!m_pane)
    return;
  // From now on SaveColumnSettings may write. A process that never showed a list leaves the stored
  // widths alone.
  g_listShown = true;
  auto list = m_pane->edit(kListViewId);
  list->columns.clear();
  for (const ColumnRow& row : columnTable(columnTableOf(m_record.itemKind)))
    list->columns.push_back({LoadModelString(row.stringId), row.width < 1 ? kDefaultWidth : row.width});
  // The fax folders select whole rows and show sub-item images.
  constexpr uint32_t kFullRowSelect = 0x20, kSubItemImages = 0x2;
  const uint32_t kind = m_record.itemKind;
  list->extendedStyle =
      (kind == kKindOutbox || kind == kKindReceived || kind == kKindSent) ? kFullRowSelect | kSubItemImages : 0;
}

// Bit 1 empties the list and its rows, bit 2 the thumbnails; 3 does both. The filled flags are not
// touched here.
void CShellView::ClearList(uint32_t flags) {
  if (flags & 1) {
    m_list.clear();
    if (m_pane)
      m_pane->edit(kListViewId)->rows.clear();
  }
  if (flags & 2) {
    m_thumbs.clear();
    PaintThumbnails();
  }
}

void CShellView::AddListItem(const ItemIdList& element, const ItemFields& fields) {
  ViewEntry e;
  e.element = element;
  e.fields = fields;
  m_list.push_back(std::move(e));
}

// The control's rows follow the entries' order.
void CShellView::ShowList() {
  if (!m_pane)
    return;
  const std::vector<ColumnRow>& table = columnTable(columnTableOf(m_record.itemKind));
  auto list = m_pane->edit(kListViewId);
  list->rows.clear();
  for (const ViewEntry& e : m_list) {
    std::vector<std::string> cells;
    for (const ColumnRow& row : table)
      cells.push_back(columnText(row.columnId, e.fields, m_record.itemKind));
    list->rows.push_back(std::move(cells));
  }
  // The rows were rebuilt, so the selection is set again from m_focus; an index outside the
  // entries becomes -1, no selection.
  list->selection = m_focus >= 0 && m_focus < static_cast<int>(m_list.size()) ? m_focus : -1;
}

void CShellView::SortList() {
  const uint16_t os = GetOsCode();
  // The sort is stable: entries equal in this column keep the order they had, so sorting by name
  // and then by pages leaves equal page counts in name order.
  std::stable_sort(m_list.begin(), m_list.end(), [&](const ViewEntry& a, const ViewEntry& b) {
    return compareListItems(a.fields, b.fields, m_sort, os) < 0;
  });
  ShowList();
}

void CShellView::SortByColumn(int columnIndex) {
  const std::vector<ColumnRow>& table = columnTable(columnTableOf(m_record.itemKind));
  if (columnIndex < 0 || columnIndex >= static_cast<int>(table.size()))
    return;
  // Choosing the current column again reverses it, while another column starts ascending.
  if (columnIndex == m_sort.columnIndex) {
    m_sort.descending = !m_sort.descending;
  } else {
    m_sort.columnIndex = columnIndex;
    m_sort.descending = false;
  }
  m_sort.columnId = table[static_cast<size_t>(columnIndex)].columnId;
  // m_focus is an index into the old order and would point at another entry after the sort.
  m_focus = -1;
  SortList();
}

void CShellView::SaveColumnWidths() {
  // Before the first fill the control's widths are not taken over.
  if (!m_pane || !m_listFilled)
    return;
  std::vector<ColumnRow>& table = columnTable(columnTableOf(m_record.itemKind));
  const plat::ui::Control* list = m_pane->control(kListViewId);
  for (size_t c = 0; c < table.size() && c < list->columns.size(); ++c)
    if (list->columns[c].width > 0)
      table[c].width = list->columns[c].width;
}

void CShellView::FillList(uint32_t flags) {
  // One requested half that is already filled is enough to return, even if flags asks for both.
  if (((flags & 1) && m_listFilled) || ((flags & 2) && m_thumbsFilled))
    return;
  const plat::ui::HCURSOR before = plat::ui::setCursor(plat::ui::kIdcWait);
  const bool received = IsReceivedFaxes();
  // Database notifications are switched off while the received faxes are read for thumbnails. The
  // block near the end tests the same conditions to switch them on again, so the two must stay
  // alike.
  if (received && (flags & 2) && InitSVDB()) {
    if (dbApi().SVDBEnableNotify)
      (void)dbApi().SVDBEnableNotify(0);
    ShutdownDB();
  }
  int32_t unread = 0;
  if (flags & 2)
    m_extensions = ReadImageExtensions();
  ns::IEnumIDList* items = nullptr;
  if (failed(m_folder->EnumObjects(m_window, ns::SHCONTF_FOLDERS | ns::SHCONTF_NONFOLDERS, &items)) || !items) {
    (void)MessageBoxIds(m_window, 251, 139, plat::mb::kIconHand);
  } else {
    ClearList(flags);
    ITEMIDLIST* item = nullptr;
    uint32_t fetched = 0;
    while (items->Next(1, &item, &fetched) == S_OK && fetched == 1) {
      std::optional<ItemIdList> element = checkedList(item);
      // The item is released before the checks below, so skipping an entry cannot leak it.
      plat::shell::ns::ILFree(item);
      if (!element)
        continue;
      const std::optional<ItemFields> fields = CPidlManager::Read(*element);
      if (!fields)
        continue;
      // An entry with bit 1 of documentFlags clear is counted as unread. This happens for list and
      // thumbnails alike.
      if (received && (fields->documentFlags & 1) == 0)
        ++unread;
      if (flags & 1)
        AddListItem(*element, *fields);
      if (flags & 2)
        AddThumbnailItem(*element, *fields);
    }
    items->Release();
    if (flags & 1) {
      SortList();
      m_listFilled = true;
    }
    if (flags & 2) {
      m_thumbsFilled = true;
      SortThumbnails();
      for (ViewEntry& e : m_thumbs)
        e.selected = false;
      PaintThumbnails();
    }
  }
  if (received) {
    char text[260] = "";
    (void)CPidlManager::GetItemText(m_folderElement, text, sizeof text, 0);
    const int32_t shown = GetCountFromFolderName(text);
    // The count in the folder's name is compared with the one just made: with 3 in the name and 5
    // counted, 5 is stored and NewFaxCountChanged gives the folder its new name.
    if (shown != unread && !m_suppressRefresh) {
      if (GetOsCode() == 19)
        notifyList(plat::shell::SHCNE_RMDIR, m_folder->GetAbsolutePidl());
      (void)SetNewFaxCount(unread);
      NewFaxCountChanged(shown, unread);
    }
  } else if (IsOutbox()) {
    (void)ClearJobViewFolder();
  }
  // ProcRefreshMsg may ignore messages while this count is not zero, so it starts afresh once the
  // folder has been read.
  ResetModifyCount();
  if (received && (flags & 2) && InitSVDB()) {
    if (dbApi().SVDBEnableNotify)
      (void)dbApi().SVDBEnableNotify(1);
    ShutdownDB();
  }
  (void)plat::ui::setCursor(before == plat::ui::kIdcWait ? plat::ui::kIdcArrow : before);
}

}  // namespace svhub4::surface
