// The browser base of the two browsing dialogs: the entries read from svabcore's tables (the
// mail-user rule, distribution lists and their members, containers as a tree or as rows), the
// container tree with the default container selected, the entry list and the search by name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"

namespace svabook {

// The mail-user properties both browsing dialogs read.
constexpr uint32_t PR_PRIMARY_FAX_NUMBER = 0x3A23001E;
constexpr uint32_t PR_HOME_FAX_NUMBER = 0x3A25001E;
constexpr uint32_t PR_BUSINESS_FAX_NUMBER = 0x3A24001E;
constexpr uint32_t PR_EMAIL_ADDRESS = 0x3003001E;
constexpr uint32_t PR_COMPANY_NAME = 0x3A16001E;

// The fifteen texts of a mail user, in the order the browser keeps them.
struct MailValues {
  std::string company, department;
  std::string businessFax, businessExtra1, businessExtra2;
  std::string homeFax, homeExtra1, homeExtra2;
  std::string primaryFax, otherFax, email;
  std::string primaryPhone, homePhone, businessPhone, otherPhone;
  bool operator==(const MailValues&) const = default;
};

// A row of a list: a container (kind 2), a distribution list (3) or a mail user (4).
struct Entry {
  std::string name;
  uint32_t kind = 0;
  EntryId id;
  MailValues mail;                   // mail users
  std::vector<std::string> members;  // distribution lists, read on first need
  bool membersRead = false;
};

// A container of the tree: level 1 for the root's rows, 2 below.
struct ContainerNode {
  std::string name;
  EntryId id;
  int level = 1;
  std::vector<std::unique_ptr<ContainerNode>> children;
  bool childrenRead = false;
};
using ContainerList = std::vector<std::unique_ptr<ContainerNode>>;

// The contents set: 24 columns, of which the container lists read the first 15.
inline constexpr uint32_t kContentsColumns = 24;
inline constexpr uint32_t kListContentsColumns = 15;
// Batches of QueryRows.
inline constexpr uint32_t kBrowserBatch = 10000;
inline constexpr uint32_t kListBatch = 1000;

// How a table read goes: the batch bound and whether a failure drops what was read.
struct ReadRules {
  uint32_t batch = kBrowserBatch;
  uint32_t contentsColumns = kContentsColumns;
  bool dropOnFailure = false;
};

class Reader {
 public:
  Reader(IAddrBook* book, UABFreeProwsFn freeProws, ReadRules rules = {})
      : m_book(book), m_freeProws(freeProws), m_rules(rules) {}

  // The container's sub-containers as nodes of `level` (recursively when `deep`). The status is
  // the first failure of the read (S_OK otherwise).
  HRESULT containers(const EntryId& container, int level, bool deep, ContainerList& out);
  // The container's sub-containers as rows of kind 2.
  HRESULT containerRows(const EntryId& container, std::vector<Entry>& out);
  // The container's mail users and distribution lists; with splitting a mail user with both a
  // business and a home fax becomes two rows (home first, then business).
  HRESULT contents(const EntryId& container, bool split, std::vector<Entry>& out);
  // The member texts of a distribution list (read once).
  void readMembers(Entry& list);
  // Reads one row of the contents set into a mail user.
  static void mailUserFromRow(const SPropValue* values, uint32_t count, Entry& out);
  // The number of QueryRows calls made so far.
  uint32_t queries() const { return m_queries; }

 private:
  enum class Table { kHierarchy, kContents };
  template <class Fn>
  HRESULT readTable(const EntryId& id, Table which, const std::vector<uint32_t>& tags, Fn&& fn);

  IAddrBook* m_book;
  UABFreeProwsFn m_freeProws;
  ReadRules m_rules;
  uint32_t m_queries = 0;
};

// The tags of the contents set.
const std::vector<uint32_t>& contentsTags();

// The first name from the top that starts with the text (no case), -1 when none.
int findByPrefix(const std::vector<Entry>& rows, std::string_view text);

// Fax digits: only 0 to 9 compared; a number whose digits end first comes first.
int compareFaxDigits(std::string_view a, std::string_view b);
// A mail user's number for sorting: business, else home, primary, other.
const std::string& sortFax(const MailValues& m);
// A mail user's fax kind for sorting: 1 business, 2 home, 0 primary, 3 other, 4 none.
int faxKind(const MailValues& m);
// The row comparisons of the two dialogs (negative: a first), by the clicked column, ascending.
int compareRecipRows(const Entry& a, const Entry& b, int column);
int compareBookRows(const Entry& a, const Entry& b, int column);
// The order of the rows sorted by the column (stable), descending when asked.
using RowCompare = int (*)(const Entry&, const Entry&, int);
std::vector<size_t> sortOrder(const std::vector<Entry>& rows, int column, bool descending, RowCompare compare);

// The browser base dialog: builds the tree, keeps the rows of the list beside the model's list.
class BrowserDialog {
 public:
  BrowserDialog(int templateId, UIParam parent, UABHandle* handle);
  virtual ~BrowserDialog();
  BrowserDialog(const BrowserDialog&) = delete;
  BrowserDialog& operator=(const BrowserDialog&) = delete;

  // Runs the dialog modally; its end code (-1 when it could not be made).
  int run();

 protected:
  // The derived dialog fills the list for the tree's selected container.
  virtual void fillList(const ContainerNode& node) = 0;
  virtual bool onInit() = 0;
  virtual bool onNotify(const plat::ui::Notification& n) = 0;

  // Base initialisation: builds the tree and selects the default container; false (the dialog
  // ended with code 3 after the message) when there is none.
  bool buildTree();
  void insertColumn(int column, const std::string& title);
  void clearList();
  // Adds a row at the end (or at `at`), with the texts of its columns.
  void addRow(Entry entry, std::vector<std::string> cells, int at = -1);
  const ContainerNode* selectedNode() const;
  // The selected list rows (the model keeps one).
  std::vector<int> selectedRows() const;
  void onTreeSelection();
  void onSearch();
  // The search edit changed: its text cut to 128 characters, then searched for.
  void onSearchEdited();
  Reader reader() const { return Reader(m_handle->addressBook, state().core.freeProws); }

  plat::ui::Dialog* m_dialog = nullptr;
  UABHandle* m_handle;
  int m_templateId;
  UIParam m_parent;
  ContainerList m_roots;
  std::vector<const ContainerNode*> m_treeNodes;  // by tree handle - 1
  std::vector<Entry> m_rows;                      // beside the list's rows
  std::string m_lastSearch;

 private:
  void addNodes(int parent, const ContainerList& nodes);
  std::unique_ptr<plat::ui::Dialog> m_own;
};

}  // namespace svabook
