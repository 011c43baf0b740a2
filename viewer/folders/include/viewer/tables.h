// The viewer's containers: Table<T>, a growable array of element pointers that deletes its
// elements when it owns them; STable<T>, the same array that does not own them by default; and
// HashTable<T>, a fixed number of singly linked chains through the elements' own next links.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

namespace viewer {

namespace detail {
template <class T>
void destroyElement(T* p) {
  delete p;
}
// String tables hold plain memory blocks.
template <>
inline void destroyElement<char>(char* p) {
  std::free(p);
}
}  // namespace detail

template <class T>
class Table {
 public:
  static constexpr int32_t kDefaultSlots = 32;
  static constexpr int32_t kStep = 64;

  Table() : Table(kDefaultSlots, false) {}
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  virtual ~Table() { deleteOwned(); }

  // A null element is ignored. A full array grows by step slots.
  void Add(T* element) {
    if (!element)
      return;
    if (m_count == m_limit + 1) {
      m_items.resize(size_t(m_limit + m_step + 1), nullptr);
      m_limit += m_step;
    }
    m_items[size_t(m_count++)] = element;
  }
  T* Get(int32_t index) const { return index < 0 || index >= m_count ? nullptr : m_items[size_t(index)]; }
  void Remove(int32_t index) {
    if (index < 0 || index >= m_count)
      return;
    if (m_owns && m_items[size_t(index)])
      detail::destroyElement(m_items[size_t(index)]);
    for (int32_t i = index; i + 1 < m_count; ++i)
      m_items[size_t(i)] = m_items[size_t(i) + 1];
    m_items[size_t(--m_count)] = nullptr;
  }
  void Clear() {
    deleteOwned();
    m_items.assign(size_t(kDefaultSlots), nullptr);
    m_count = 0;
    m_limit = kDefaultSlots - 1;
    m_step = kStep;
  }

  // Orders the elements by less (a stable sort).
  template <class Less>
  void Sort(Less less) {
    std::stable_sort(m_items.begin(), m_items.begin() + m_count, less);
  }

  int32_t count() const { return m_count; }
  int32_t limit() const { return m_limit; }
  int32_t step() const { return m_step; }
  bool owns() const { return m_owns; }
  void setOwns(bool owns) { m_owns = owns; }

 protected:
  Table(int32_t slots, bool owns)
      : m_items(size_t(slots < 1 ? 1 : slots), nullptr), m_limit((slots < 1 ? 1 : slots) - 1), m_owns(owns) {}

 private:
  void deleteOwned() {
    if (!m_owns)
      return;
    for (int32_t i = 0; i < m_count; ++i)
      if (m_items[size_t(i)])
        detail::destroyElement(m_items[size_t(i)]);
  }
  std::vector<T*> m_items;
  int32_t m_count = 0;
  int32_t m_limit = 0;
  bool m_owns = false;
  int32_t m_step = kStep;
};

// The table made with a number of slots, owning nothing until told to.
template <class T>
class STable : public Table<T> {
 public:
  explicit STable(int32_t slots) : Table<T>(slots, false) {}
};

// The string hash of the viewer's string-keyed tables: h = (h + 1) * c over the key's bytes as
// signed values (ASCII letters upper-cased when case is ignored), wrapping; bucket h mod count.
inline uint32_t ViewerStringHash(const char* key, bool ignoreCase) {
  uint32_t h = 0;
  if (!key)
    return 0;
  for (const char* p = key; *p; ++p) {
    char c = *p;
    if (ignoreCase && c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
    h = (h + 1) * uint32_t(int32_t(int8_t(c)));
  }
  return h;
}

// Chains through T::next. T provides `using Key = ...`, `static uint32_t bucketOf(const Key&,
// int32_t buckets)` and `bool matches(const Key&) const`.
template <class T>
class HashTable {
 public:
  using Key = typename T::Key;
  explicit HashTable(int32_t buckets) : m_buckets(size_t(buckets < 1 ? 1 : buckets), nullptr) {}
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;
  virtual ~HashTable() { deleteOwned(); }

  void Insert(T* element, const Key& key) {
    if (!element)
      return;
    T*& head = m_buckets[bucket(key)];
    element->next = head;
    head = element;
    ++m_count;
  }
  T* Find(const Key& key) const {
    for (T* e = m_buckets[bucket(key)]; e; e = e->next)
      if (e->matches(key))
        return e;
    return nullptr;
  }
  void Reset() {
    deleteOwned();
    std::fill(m_buckets.begin(), m_buckets.end(), nullptr);
    m_count = 0;
  }

  int32_t bucketCount() const { return int32_t(m_buckets.size()); }
  int32_t count() const { return m_count; }
  bool owns() const { return m_owns; }
  void setOwns(bool owns) { m_owns = owns; }

 private:
  size_t bucket(const Key& key) const { return size_t(T::bucketOf(key, int32_t(m_buckets.size())) % m_buckets.size()); }
  void deleteOwned() {
    if (!m_owns)
      return;
    for (T*& head : m_buckets)
      while (head) {
        T* next = head->next;
        delete head;
        head = next;
      }
  }
  std::vector<T*> m_buckets;
  int32_t m_count = 0;
  bool m_owns = false;
};

}  // namespace viewer
