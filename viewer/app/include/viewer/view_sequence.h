// The view sequence of one viewer window: the ordered files it steps through, built from file
// names, wildcard patterns and folders (a single name brings every image of its folder), each
// entry's image object made on first use; the folder cache that reads a folder once; the
// placements of new entries; the read-ahead choice and the budget of decoded bitmaps; and the
// zoom steps and fit rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "plat/files.h"
#include "viewer/image.h"

namespace viewer {

enum class Placement : uint8_t { Replace = 0, Append = 1, InsertBefore = 2, InsertAfter = 3 };
// ViewerOpenFiles flags: first remove the entries the new list repeats.
inline constexpr uint32_t kOpenRemoveRepeats = 0x2;

// Fit modes (ViewerZoomMode).
enum class FitMode : uint32_t { FullSize = 0, FitWidth = 1, FitHeight = 2, FitImage = 3 };

// The longest name a list may hold (MAX_PATH); a longer one is skipped.
inline constexpr size_t kMaxPathName = 260;

struct SequenceEntry {
  std::filesystem::path folder;
  std::string name;
  std::unique_ptr<Image> image;  // made on first use
  std::filesystem::path path() const { return folder / name; }
};

// Folder listings shared by the names of one open, keyed by the folder without regard to case.
class FolderCache {
 public:
  // The folder's entries in their order; null when it cannot be read.
  const std::vector<plat::files::DirectoryEntry>* Get(const std::filesystem::path& folder);
  size_t reads() const { return m_reads; }

 private:
  std::map<std::string, std::vector<plat::files::DirectoryEntry>> m_folders;
  size_t m_reads = 0;
};

class ViewSequence {
 public:
  explicit ViewSequence(PlugInManager& plugins) : m_plugins(plugins) {}

  // The new entries of the names (full paths of the machine, or Windows paths made full against
  // the current folder), and where the name at `start` landed among them; false when a folder
  // cannot be read or a name gives no entry.
  bool Collect(std::span<const std::string> names, size_t start, std::vector<SequenceEntry>* out,
               int32_t* startPosition);
  // Puts new entries in by the placement around the current entry (Replace empties the sequence
  // first); with kOpenRemoveRepeats the entries they repeat leave first. Returns the index of
  // the start entry. `removed` gets the images that left (the caller drops them from its views).
  int32_t Place(std::vector<SequenceEntry> entries, int32_t startPosition, Placement placement, uint32_t flags,
                std::vector<Image*>* removed);

  size_t count() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }
  int32_t current() const { return m_current; }
  void setCurrent(int32_t index) { m_current = index; }
  const SequenceEntry* entry(int32_t index) const {
    return index >= 0 && size_t(index) < m_entries.size() ? &m_entries[size_t(index)] : nullptr;
  }
  // The entry's image, made on first use; null without that entry.
  Image* ImageAt(int32_t index);
  Image* PeekImage(int32_t index) const;
  // A new image object for the entry (its file read again).
  Image* Renew(int32_t index);
  // Removes the entry (its image goes with it).
  void RemoveAt(int32_t index);
  void Clear();
  // Drops the decoded pages of every image but those listed: at most three keep bitmaps.
  void ReleaseAllBut(std::initializer_list<const Image*> keep);
  FolderCache& folders() { return m_cache; }

 private:
  PlugInManager& m_plugins;
  std::vector<SequenceEntry> m_entries;
  // Entries that left in the last Place, kept until the next, so that the caller can drop their
  // images from its views first.
  std::vector<SequenceEntry> m_retired;
  int32_t m_current = 0;
  FolderCache m_cache;
};

// The read-ahead index for travel forward (0) or backward (1): the neighbour that way, at an end
// the other one; -1 with fewer than two entries.
int32_t ReadAheadIndex(int32_t count, int32_t current, int direction);
// Zoom steps from a zoom (1.0 = 100 %): the first step above, or the last below, the rounded
// percentage; 5000 % and 5 % at the ends.
double ZoomInFrom(double zoom);
double ZoomOutFrom(double zoom);
// The fitted zoom of a width x height image in an area, from the current zoom k: by the mode,
// limited to 0.01 .. 100; raised to min(k, 1) without shrinking, lowered to max(k, 1) without
// enlarging; at most 20 away from Windows NT.
double FitZoom(FitMode mode, int32_t areaWidth, int32_t areaHeight, int32_t width, int32_t height, double k,
               bool shrink, bool enlarge, bool windowsNt);
// Rows of a read-ahead decode per idle step: 20 - width / 200, scaled by decoded / image width,
// at least 1.
int32_t RowsPerIdleStep(int32_t imageWidth, int32_t decodedWidth);

}  // namespace viewer
