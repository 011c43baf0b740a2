// The view sequence: entries from names, the folder cache, placements, read-ahead and zoom.
#include "viewer/view_sequence.h"

#include <algorithm>
#include <cmath>

#include "plat/ascii.h"
#include "plat/machine.h"
#include "viewer/image_host.h"
#include "viewer/shell_util.h"

namespace viewer {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s) { return plat::toLowerAscii(s); }

bool isPattern(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// Compares folder and name without regard to case; whether either entry has an image loaded plays
// no part.
bool sameEntry(const SequenceEntry& a, const SequenceEntry& b) {
  return plat::equalNoCase(a.folder.string(), b.folder.string()) && plat::equalNoCase(a.name, b.name);
}

}  // namespace

const std::vector<plat::files::DirectoryEntry>* FolderCache::Get(const fs::path& folder) {
  // The lowercased path is the key, so two spellings of a folder share one listing. A listing once
  // stored is returned as it was, even if the folder has changed since. A failed listing is not
  // stored, so the next call tries again.
  const std::string key = lower(folder.string());
  if (auto it = m_folders.find(key); it != m_folders.end())
    return &it->second;
  auto listed = plat::files::listDirectory(folder, "*");
  if (!listed)
    return nullptr;
  ++m_reads;
  return &m_folders.emplace(key, std::move(*listed)).first->second;
}

// Appends to out, and on false may already have added entries of earlier names. The index start
// counts in names, skipped ones included; if that name is skipped, startPosition stays -1, which
// Place takes as 0.
bool ViewSequence::Collect(std::span<const std::string> names, size_t start, std::vector<SequenceEntry>* out,
                           int32_t* startPosition) {
  *startPosition = -1;
  const fs::path here = plat::files::currentDirectory();
  for (size_t n = 0; n < names.size(); ++n) {
    const std::string& name = names[n];
    if (name.empty() || name.size() > kMaxPathName)
      continue;  // cannot be made a full path
    // The folder part made full and real; the file part as given.
    const size_t cut = name.find_last_of("\\/");
    const std::string filePart = cut == std::string::npos ? name : name.substr(cut + 1);
    if (filePart.empty())
      continue;
    // "pic.bmp" gives ".", "\pic.bmp" gives "\", and "a\pic.bmp" gives "a".
    const std::string folderPart = cut == std::string::npos ? "." : cut == 0 ? name.substr(0, 1) : name.substr(0, cut);
    const fs::path folder = plat::Machine::current().pathFromWindows(folderPart, here).lexically_normal();
    const bool pattern = isPattern(filePart);
    const bool sequenceFile = filePart.size() > 4 && plat::equalNoCase(filePart.substr(filePart.size() - 4), ".ais");
    const size_t first = out->size();
    // A sequence file is entered alone, without listing its folder, so its existence is not
    // checked here.
    if (sequenceFile && !pattern) {
      out->push_back({folder, filePart, nullptr});
    } else {
      const auto* entries = m_cache.Get(folder);
      if (!entries)
        return false;
      const std::string wanted = lower(filePart);
      for (const plat::files::DirectoryEntry& e : *entries) {
        const bool file = (e.attributes & plat::files::kAttributeDirectory) == 0;
        if (pattern && !WildcardMatch(lower(e.name), wanted))
          continue;
        // A plain name brings in the image files of its whole folder, and the named entry itself
        // even when it is no image by name. A pattern brings in only the image files that match
        // it.
        if ((!pattern && plat::equalNoCase(e.name, filePart)) || (file && IsImageFileName(m_plugins, e.name.c_str())))
          out->push_back({folder, e.name, nullptr});
      }
    }
    if (out->size() == first)
      return false;  // the name gives no entry
    if (n == start) {
      *startPosition = int32_t(first);
      // Within the entries this name added, the start is the one named. If none matches, as with a
      // pattern, it stays the first of them.
      for (size_t i = first; i < out->size(); ++i)
        if (plat::equalNoCase((*out)[i].name, filePart)) {
          *startPosition = int32_t(i);
          break;
        }
    }
  }
  return !out->empty();
}

int32_t ViewSequence::Place(std::vector<SequenceEntry> entries, int32_t startPosition, Placement placement,
                            uint32_t flags, std::vector<Image*>* removed) {
  // Entries retired by the previous call are destroyed here. Those retired by this call live on
  // until the next Place or Clear, so the pointers put in removed stay usable for the caller until
  // then.
  m_retired.clear();
  auto drop = [&](size_t i) {
    if (removed && m_entries[i].image)
      removed->push_back(m_entries[i].image.get());
  };
  if (placement == Placement::Replace) {
    for (size_t i = 0; i < m_entries.size(); ++i)
      drop(i);
    for (SequenceEntry& e : m_entries)
      m_retired.push_back(std::move(e));
    m_entries.clear();
    m_current = 0;
  } else if (flags & kOpenRemoveRepeats) {
    // Runs from the back so that an erase does not shift the entries still to be looked at.
    for (size_t i = m_entries.size(); i-- > 0;) {
      const bool repeated = std::any_of(entries.begin(), entries.end(),
                                        [&](const SequenceEntry& e) { return sameEntry(e, m_entries[i]); });
      if (!repeated)
        continue;
      drop(i);
      m_retired.push_back(std::move(m_entries[i]));
      m_entries.erase(m_entries.begin() + std::ptrdiff_t(i));
      // Keeps m_current on the same entry: with 3 current, removing entry 1 makes it 2. If the
      // current entry itself goes, the index falls to its successor, and the clamp below covers
      // the case where there is none.
      if (int32_t(i) < m_current)
        --m_current;
    }
    m_current = std::clamp(m_current, 0, std::max(0, int32_t(m_entries.size()) - 1));
  }
  const int32_t position = std::max(startPosition, 0);
  int32_t at = 0;
  switch (placement) {
    case Placement::Replace:
    case Placement::Append:
      at = int32_t(m_entries.size());
      break;
    case Placement::InsertBefore:
      at = m_entries.empty() ? 0 : m_current;
      break;
    case Placement::InsertAfter:
      at = m_entries.empty() ? 0 : m_current + 1;
      break;
  }
  m_entries.insert(m_entries.begin() + at, std::make_move_iterator(entries.begin()),
                   std::make_move_iterator(entries.end()));
  // The position to show, which is not made current here. With 2 current, InsertAfter and
  // startPosition 1, the entries go in at 3 and the result is 4.
  return at + position;
}

Image* ViewSequence::ImageAt(int32_t index) {
  if (index < 0 || size_t(index) >= m_entries.size())
    return nullptr;
  SequenceEntry& e = m_entries[size_t(index)];
  // The image object is made on first request and kept in the entry. PeekImage returns null
  // instead of making one.
  if (!e.image)
    e.image = std::make_unique<Image>(m_plugins, e.path().string().c_str());
  return e.image.get();
}

Image* ViewSequence::PeekImage(int32_t index) const {
  const SequenceEntry* e = entry(index);
  return e ? e->image.get() : nullptr;
}

Image* ViewSequence::Renew(int32_t index) {
  if (index < 0 || size_t(index) >= m_entries.size())
    return nullptr;
  // The old image object is destroyed, so pointers to it from ImageAt or PeekImage must no longer
  // be used.
  m_entries[size_t(index)].image.reset();
  return ImageAt(index);
}

void ViewSequence::RemoveAt(int32_t index) {
  if (index < 0 || size_t(index) >= m_entries.size())
    return;
  // m_current is not adjusted here; that is left to the caller.
  m_entries.erase(m_entries.begin() + index);
}

void ViewSequence::Clear() {
  m_entries.clear();
  m_retired.clear();
  m_current = 0;
}

void ViewSequence::ReleaseAllBut(std::initializer_list<const Image*> keep) {
  // Only the images are reset, while their objects and entries stay. An image that is still
  // decoding is passed over, even if it is not in keep.
  for (SequenceEntry& e : m_entries)
    if (e.image && std::find(keep.begin(), keep.end(), e.image.get()) == keep.end() && !e.image->IsDecoding())
      e.image->Reset(false);
}

int32_t ReadAheadIndex(int32_t count, int32_t current, int direction) {
  if (count < 2)
    return -1;
  // Direction 0 is forward, any other backward. At either end the guess turns round: of 5 entries,
  // 2 forward gives 3, 4 forward gives 3, and 0 backward gives 1.
  int32_t next = direction == 0 ? std::min(current + 1, count - 1) : std::max(current - 1, 0);
  if (next == current)
    next = direction == 0 ? current - 1 : 1;
  return next;
}

// The steps are whole percentages, so the zoom is rounded first: 0.333 is looked up as 33.
double ZoomInFrom(double zoom) { return kZoomSteps[size_t(ZoomStepAbove(int32_t(std::lround(zoom * 100))))] / 100.0; }

double ZoomOutFrom(double zoom) { return kZoomSteps[size_t(ZoomStepBelow(int32_t(std::lround(zoom * 100))))] / 100.0; }

double FitZoom(FitMode mode, int32_t areaWidth, int32_t areaHeight, int32_t width, int32_t height, double k,
               bool shrink, bool enlarge, bool windowsNt) {
  if (width <= 0 || height <= 0)
    return k;
  const double zw = double(areaWidth) / width, zh = double(areaHeight) / height;
  double z = 1.0;
  switch (mode) {
    case FitMode::FitWidth:
      z = std::clamp(zw, 0.01, 100.0);
      break;
    case FitMode::FitHeight:
      z = std::clamp(zh, 0.01, 100.0);
      break;
    case FitMode::FitImage:
      z = std::clamp(std::min(zw, zh), 0.01, 100.0);
      break;
    case FitMode::FullSize:
      z = 1.0;
      break;
  }
  // Without shrink the result does not fall below k or 1, whichever is smaller; without enlarge it
  // does not rise above the larger of the two. A 1600 by 1200 image in an 800 by 600 area fits at
  // 0.5, but with shrink off and k at 1 the result is 1.
  if (!shrink)
    z = std::max(z, std::min(k, 1.0));
  if (!enlarge)
    z = std::min(z, std::max(k, 1.0));
  if (!windowsNt)
    z = std::min(z, 20.0);
  return z;
}

int32_t RowsPerIdleStep(int32_t imageWidth, int32_t decodedWidth) {
  if (imageWidth <= 0)
    return 1;
  // Wider images get fewer rows per step. At 1000 wide with 500 decoded this is (20 - 5) * 500 /
  // 1000 = 7.5, so 7 rows. From a width of 4000 the first factor is 0 or less, and the lower bound
  // of 1 keeps the work moving.
  const double rows = (20.0 - imageWidth / 200) * double(decodedWidth) / imageWidth;
  return std::max(1, int32_t(rows));
}

}  // namespace viewer
