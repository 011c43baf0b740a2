// The version resource of a file (its ".vsinfo" note) and VerInstallFile.
#include "plat/version.h"

#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "plat/win32.h"

namespace plat {

namespace fs = std::filesystem;

namespace {

// Set when the file exists but its note is absent, shorter than a node header, longer than
// kMaxBlock or malformed.
constexpr uint32_t kResourceTypeNotFound = 1813;
constexpr size_t kMaxBlock = 0xFFFF;  // a node's length is 16-bit

// Padding is counted from the start of out, which is also the start of the block, so it agrees
// with the rounding in readNode. A size of 30 grows to 32.
void align4(std::vector<uint8_t>& out) {
  while (out.size() % 4)
    out.push_back(0);
}

// Appends one node (key, value, children) and fixes its length.
template <class Children>
void node(std::vector<uint8_t>& out, std::string_view key, uint16_t type, std::span<const uint8_t> value,
          uint16_t valueLength, Children&& children) {
  // Kept as an index, not a pointer, because the appends below may reallocate the vector.
  size_t start = out.size();
  ByteWriter w(out);
  // The length is a placeholder until the children are written. valueLength goes in as given:
  // UTF-16 units for text, bytes for binary values.
  w.le16(0).le16(valueLength).le16(type);
  for (char c : key)
    w.le16(static_cast<uint8_t>(c));
  w.le16(0);
  align4(out);
  ByteWriter(out).bytes(value);
  align4(out);
  // The children append to the same vector, so they lie inside this node and are counted in its
  // length.
  children();
  // The length includes the padding. The Translation node has 6 header bytes and 24 for the key
  // with its terminator, padded from 30 to 32, then 4 for the value: 36.
  storeLe16(&out[start], static_cast<uint16_t>(out.size() - start));
}

std::vector<uint8_t> utf16z(std::string_view text) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // The cast keeps a byte such as 0xE9 from being sign-extended, so it becomes the unit 0x00E9 and
  // not 0xFFE9.
  for (char c : text)
    w.le16(static_cast<uint8_t>(c));
  w.le16(0);
  return out;
}

// Thirteen 32-bit fields, 52 bytes. parseFixed reads them back by position, so the order in both
// has to stay the same.
std::vector<uint8_t> fixedBytes(const FixedFileInfo& f) {
  std::vector<uint8_t> out;
  ByteWriter(out)
      .le32(f.signature)
      .le32(f.strucVersion)
      .le32(f.fileVersionMS)
      .le32(f.fileVersionLS)
      .le32(f.productVersionMS)
      .le32(f.productVersionLS)
      .le32(f.fileFlagsMask)
      .le32(f.fileFlags)
      .le32(f.fileOS)
      .le32(f.fileType)
      .le32(f.fileSubtype)
      .le32(f.fileDateMS)
      .le32(f.fileDateLS);
  return out;
}

// One node of a block as read: where its value lies and where its children do.
struct Node {
  std::string key;
  uint16_t type = 0;
  // Offsets count from the start of the block, not of the node. valueLength is the number as
  // stored, valueBytes the same extent in bytes; for text the second is twice the first.
  size_t valueOffset = 0, valueBytes = 0, valueLength = 0;
  size_t childrenOffset = 0, end = 0;
};

// Reads the node at offset at, which has to end by limit: the end of the parent or of the block. A
// node that is cut short or claims more than it has gives nothing.
std::optional<Node> readNode(std::span<const uint8_t> block, size_t at, size_t limit) {
  if (at + 6 > limit)
    return std::nullopt;
  ByteReader r(block.subspan(at, limit - at));
  Node n;
  size_t length = r.le16();
  n.valueLength = r.le16();
  n.type = r.le16();
  // A length of at least 6 also means that a walk over siblings moves forward at each step; a
  // length of 0 would keep it on the same node.
  if (length < 6 || at + length > limit)
    return std::nullopt;
  n.end = at + length;
  size_t p = at + 6;
  for (;;) {
    // The key has to find its terminator inside the node, otherwise the loop would run on into the
    // next one.
    if (p + 2 > n.end)
      return std::nullopt;
    uint16_t c = loadLe16(block.data() + p);
    p += 2;
    if (c == 0)
      break;
    // Units outside ASCII become '?', which leaves key a plain ASCII string for comparison.
    n.key += c < 0x80 ? static_cast<char>(c) : '?';
  }
  // The value starts at the next multiple of 4 from the block's start, as align4 laid it out: a
  // key that ends at 30 puts the value at 32.
  p = (p + 3) & ~size_t{3};
  // Type 1 is text, whose length counts UTF-16 units, so 7 units take 14 bytes.
  n.valueBytes = n.type == 1 ? n.valueLength * 2 : n.valueLength;
  n.valueOffset = p;
  if (p + n.valueBytes > n.end)
    return std::nullopt;
  // The last value in a node may end without padding. Rounding would then step past the node, so
  // the offset is held at its end, which also means no children.
  n.childrenOffset = std::min(n.end, (p + n.valueBytes + 3) & ~size_t{3});
  return n;
}

// Returns the note of a file, or sets the last error and returns nothing. The file is checked
// before its note so that a missing file and a file without a version give different errors.
std::optional<std::vector<uint8_t>> readNote(const fs::path& file) {
  auto kind = files::entryKind(file);
  if (!kind) {
    setLastError(err::kFileNotFound);
    return std::nullopt;
  }
  auto bytes = files::readAll(versionNotePath(file));
  if (!bytes || bytes->size() < 6 || bytes->size() > kMaxBlock) {
    setLastError(kResourceTypeNotFound);
    return std::nullopt;
  }
  auto root = readNode(*bytes, 0, bytes->size());
  if (!root || root->key != "VS_VERSION_INFO") {
    setLastError(kResourceTypeNotFound);
    return std::nullopt;
  }
  // Bytes behind the root node are dropped. From here on the block's size equals the length in its
  // first two bytes, and GetFileVersionInfo and VerQueryValueA rely on that to agree on where the
  // tag lies.
  bytes->resize(root->end);
  return std::move(*bytes);
}

// The block as GetFileVersionInfo hands it out: the note, padded to 4 bytes, a tag, and as many
// bytes again as the note has, where VerQueryValueA writes the ANSI forms of the text values it
// is asked for. Each goes at the offset its UTF-16 form has in the note, so no two overlap, and
// it takes at most two bytes per UTF-16 unit, so it stays inside the area.
constexpr uint8_t kAnsiTag[4] = {'A', 'N', 'S', 'I'};
// With a note of 101 bytes the tag lies at 104, the text area at 108, and the whole block takes
// 209 bytes.
size_t ansiTagOffset(size_t noteSize) { return (noteSize + 3) & ~size_t{3}; }
size_t ansiAreaOffset(size_t noteSize) { return ansiTagOffset(noteSize) + sizeof kAnsiTag; }
size_t handedOutSize(size_t noteSize) { return ansiAreaOffset(noteSize) + noteSize; }

// The node that subBlock names in a block, and the block's extent.
std::optional<Node> findNode(const uint8_t* base, std::string_view path) {
  // The block comes without a size of its own: the root's length in the first two bytes bounds the
  // walk, so the caller's buffer has to hold the whole note.
  const size_t size = loadLe16(base);
  std::span<const uint8_t> block(base, size);
  auto current = readNode(block, 0, size);
  if (!current)
    return std::nullopt;
  while (!path.empty()) {
    // Leading backslashes are skipped, so the path "\\" runs out here and names the root, whose
    // value is the fixed info.
    while (!path.empty() && path.front() == '\\')
      path.remove_prefix(1);
    if (path.empty())
      break;
    size_t cut = path.find('\\');
    std::string_view part = path.substr(0, cut);
    // The rest keeps its backslash, which the next round strips.
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut);
    std::optional<Node> found;
    for (size_t at = current->childrenOffset; at < current->end;) {
      auto child = readNode(block, at, current->end);
      // A malformed sibling ahead of the match ends the whole lookup, since its end can't be
      // trusted to find the next one.
      if (!child)
        return std::nullopt;
      if (equalNoCase(child->key, part)) {
        found = child;
        break;
      }
      // Siblings start at multiples of 4, and the stored length need not include the padding
      // between them.
      at = (child->end + 3) & ~size_t{3};
    }
    if (!found)
      return std::nullopt;
    current = found;
  }
  // Nodes that just group others, such as StringFileInfo, have no value and count as not found. An
  // empty text still has its terminator and is found.
  if (current->valueBytes == 0)
    return std::nullopt;
  return current;
}

fs::path machinePath(const char* name) { return Machine::current().pathFromWindows(name ? name : ""); }

// Leaves out untouched unless the value is long enough and carries the signature.
bool parseFixed(std::span<const uint8_t> value, FixedFileInfo* out) {
  if (value.size() < 52)
    return false;
  ByteReader r(value);
  FixedFileInfo f;
  f.signature = r.le32();
  f.strucVersion = r.le32();
  f.fileVersionMS = r.le32();
  f.fileVersionLS = r.le32();
  f.productVersionMS = r.le32();
  f.productVersionLS = r.le32();
  f.fileFlagsMask = r.le32();
  f.fileFlags = r.le32();
  f.fileOS = r.le32();
  f.fileType = r.le32();
  f.fileSubtype = r.le32();
  f.fileDateMS = r.le32();
  f.fileDateLS = r.le32();
  if (f.signature != 0xFEEF04BD)
    return false;
  *out = f;
  return true;
}

uint64_t versionOf(const FixedFileInfo& f) { return uint64_t{f.fileVersionMS} << 32 | f.fileVersionLS; }

std::optional<uint32_t> translationOf(const fs::path& file) {
  auto block = readNote(file);
  if (!block)
    return std::nullopt;
  void* p = nullptr;
  uint32_t len = 0;
  if (!VerQueryValue(block->data(), "\\VarFileInfo\\Translation", &p, &len) || len < 4)
    return std::nullopt;
  // The number is copied out because p points into block, which ends with this function. The
  // language is the low half, the code page the high half.
  return loadLe32(static_cast<const uint8_t*>(p));
}

}  // namespace

// Packs two 16-bit parts into each word and gives the product the same version: 5.0.2195.1 becomes
// 0x00050000 and 0x08930001.
void setFileVersion(FixedFileInfo* fixed, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  fixed->fileVersionMS = uint32_t{a} << 16 | b;
  fixed->fileVersionLS = uint32_t{c} << 16 | d;
  fixed->productVersionMS = fixed->fileVersionMS;
  fixed->productVersionLS = fixed->fileVersionLS;
}

std::vector<uint8_t> buildVersionInfo(const VersionResource& res) {
  std::vector<uint8_t> out;
  auto fixed = fixedBytes(res.fixed);
  char table[9];
  // The table's name is the language and the code page in upper-case hex, 040904E4 for 0x0409 and
  // 0x04E4. It repeats the pair stored under Translation, from which a caller can build the path
  // to the texts.
  std::snprintf(table, sizeof table, "%04X%04X", res.language, res.codePage);
  node(out, "VS_VERSION_INFO", 0, fixed, static_cast<uint16_t>(fixed.size()), [&] {
    node(out, "StringFileInfo", 1, {}, 0, [&] {
      node(out, table, 1, {}, 0, [&] {
        for (const auto& [key, value] : res.strings) {
          auto text = utf16z(value);
          // The length counts units with the terminator, while text holds twice as many bytes.
          node(out, key, 1, text, static_cast<uint16_t>(value.size() + 1), [] {});
        }
      });
    });
    node(out, "VarFileInfo", 1, {}, 0, [&] {
      std::vector<uint8_t> pair;
      ByteWriter(pair).le16(res.language).le16(res.codePage);
      node(out, "Translation", 0, pair, 4, [] {});
    });
  });
  return out;
}

fs::path versionNotePath(const fs::path& file) {
  fs::path p = file;
  // Appended to the file name itself, so a.dll gives a.dll.vsinfo in the same folder.
  p += ".vsinfo";
  return p;
}

bool writeVersionNote(const fs::path& file, const VersionResource& resource) {
  auto block = buildVersionInfo(resource);
  auto f =
      files::open(versionNotePath(file), files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
  return f && f->writeAll(block);
}

// Returns 0 with the last error from readNote on failure; handle is set to 0 either way. The size
// covers the ANSI area too, so it is larger than the note.
uint32_t GetFileVersionInfoSize(const char* fileName, uint32_t* handle) {
  if (handle)
    *handle = 0;
  auto block = readNote(machinePath(fileName));
  return block ? static_cast<uint32_t>(handedOutSize(block->size())) : 0;
}

bool GetFileVersionInfo(const char* fileName, uint32_t, uint32_t len, void* data) {
  if (!data) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  auto block = readNote(machinePath(fileName));
  if (!block)
    return false;
  // A shorter len gets a cut copy and still succeeds. Between the note's size and the full size
  // the caller has the whole note but no ANSI texts.
  std::memcpy(data, block->data(), std::min<size_t>(len, block->size()));
  if (len >= handedOutSize(block->size())) {
    auto* room = static_cast<uint8_t*>(data) + block->size();
    // Clears the padding, the tag's place and the text area in one go, so the tag has to be
    // written afterwards.
    std::memset(room, 0, handedOutSize(block->size()) - block->size());
    std::memcpy(static_cast<uint8_t*>(data) + ansiTagOffset(block->size()), kAnsiTag, sizeof kAnsiTag);
  }
  return true;
}

// Hands out a pointer into the caller's block, valid as long as that block is. The length is in
// UTF-16 units with the terminator for text and in bytes for other values.
bool VerQueryValue(const void* blockPtr, const char* subBlock, void** buffer, uint32_t* len) {
  if (!blockPtr || !subBlock || !buffer || !len)
    return false;
  const auto* base = static_cast<const uint8_t*>(blockPtr);
  auto found = findNode(base, subBlock);
  if (!found)
    return false;
  *buffer = const_cast<uint8_t*>(base + found->valueOffset);
  *len = static_cast<uint32_t>(found->type == 1 ? found->valueLength : found->valueBytes);
  return true;
}

// Takes a writable block because the converted text is stored in it. Asking again for the same
// value writes the same place again.
bool VerQueryValueA(void* blockPtr, const char* subBlock, void** buffer, uint32_t* len) {
  if (!blockPtr || !subBlock || !buffer || !len)
    return false;
  auto* base = static_cast<uint8_t*>(blockPtr);
  auto found = findNode(base, subBlock);
  if (!found)
    return false;
  // Binary values need no conversion and are returned in place, even from a block without the ANSI
  // area.
  if (found->type != 1) {
    *buffer = base + found->valueOffset;
    *len = static_cast<uint32_t>(found->valueBytes);
    return true;
  }
  const size_t noteSize = loadLe16(base);
  // GetFileVersionInfo writes the tag just when the length passed covers the whole area, so
  // finding it means the room behind it is there.
  if (std::memcmp(base + ansiTagOffset(noteSize), kAnsiTag, sizeof kAnsiTag) != 0)
    return false;  // a block without the room GetFileVersionInfoSize asks for
  std::u16string wide;
  for (size_t i = 0; i < found->valueLength; ++i) {
    const auto c = static_cast<char16_t>(loadLe16(base + found->valueOffset + 2 * i));
    // The text ends at its first zero unit, even if the stored length goes on.
    if (c == 0)
      break;
    wide.push_back(c);
  }
  // The terminator is part of the input, so the conversion writes it and counts it in bytes.
  wide.push_back(0);
  char* out = reinterpret_cast<char*>(base + ansiAreaOffset(noteSize) + found->valueOffset);
  // What is left of the area from this offset on. With a note of 460 bytes and a value at 200, out
  // is at 664 and room is 260, which ends at 924, the end of the block.
  const int room = static_cast<int>(noteSize - found->valueOffset);
  const int bytes =
      WideCharToMultiByte(kCpAcp, 0, wide.data(), static_cast<int>(wide.size()), out, room, nullptr, nullptr);
  if (bytes <= 0)
    return false;
  *buffer = out;
  *len = static_cast<uint32_t>(bytes);  // the terminator counted, as for the UTF-16 form
  return true;
}

// The fixed info is the root node's own value. A note whose value fails parseFixed gives false,
// and out keeps what it had.
bool fileFixedInfo(const fs::path& file, FixedFileInfo* out) {
  auto block = readNote(file);
  if (!block)
    return false;
  auto root = readNode(*block, 0, block->size());
  return root && parseFixed(std::span<const uint8_t>(*block).subspan(root->valueOffset, root->valueBytes), out);
}

// Compares the versions, copies the source to a temporary file in the target folder, then renames
// it over the target. When the copy can't take the target's place it stays there and its name goes
// to the caller with kTempFile; success returns 0.
uint32_t VerInstallFile(uint32_t flags, const char* srcFile, const char* destFile, const char* srcDir,
                        const char* destDir, const char*, char* tmpFile, uint32_t* tmpFileLen) {
  if (!srcFile || !destFile || !srcDir || !destDir)
    return vif::kCannotReadSrc;
  const Machine& m = Machine::current();
  fs::path source = Machine::appendWindowsPath(m.pathFromWindows(srcDir), srcFile);
  fs::path folder = m.pathFromWindows(destDir);
  fs::path target = Machine::appendWindowsPath(folder, destFile);
  auto sourceKind = files::entryKind(source);
  if (!sourceKind || *sourceKind != files::EntryKind::File)
    return vif::kCannotReadSrc;
  uint32_t result = 0;
  auto targetKind = files::entryKind(target);
  bool targetExists = static_cast<bool>(targetKind);
  if (targetExists && *targetKind != files::EntryKind::File)
    return vif::kAccessViolation | vif::kCannotDelete;
  if (targetExists) {
    FixedFileInfo src, dst;
    bool srcHas = fileFixedInfo(source, &src);
    bool dstHas = fileFixedInfo(target, &dst);
    // Versions are compared when both files have one. A target without a version is replaced like
    // one that matches.
    if (srcHas && dstHas) {
      if (versionOf(src) < versionOf(dst))
        result |= vif::kSrcOld;
      if (src.fileType != dst.fileType)
        result |= vif::kDiffType;
      auto srcTr = translationOf(source), dstTr = translationOf(target);
      if (srcTr && dstTr) {
        if ((*srcTr & 0xFFFF) != (*dstTr & 0xFFFF))
          result |= vif::kDiffLang;
        if ((*srcTr >> 16) != (*dstTr >> 16))
          result |= vif::kDiffCodePage;
      }
    }
    // kMismatch sums up the differences found above and is the bit that stops the install further
    // down.
    if (result)
      result |= vif::kMismatch;
  }
  // The copy lands beside the target first, under a name of its own.
  auto temp = files::createTempFile(folder, "VER");
  if (!temp)
    return result | (temp.error() == err::kDirectory ? vif::kCannotCreate : vif::kOutOfSpace);
  if (auto c = files::copy(source, *temp, files::IfExists::Overwrite); !c) {
    (void)files::remove(*temp);
    return result | (c.error() == err::kDiskFull ? vif::kOutOfSpace : vif::kCannotReadSrc);
  }
  auto reportTemp = [&](uint32_t bits) {
    std::string name = temp->filename().string();
    // The length has to exceed the name's, to leave a byte for the terminator. The name goes out
    // without its folder, and the length then returned counts the terminator.
    if (tmpFileLen && tmpFile && *tmpFileLen > name.size()) {
      std::memcpy(tmpFile, name.c_str(), name.size() + 1);
      *tmpFileLen = static_cast<uint32_t>(name.size() + 1);
    } else {
      bits |= vif::kBuffTooSmall;
    }
    return bits | vif::kTempFile;
  };
  // kForceInstall lifts this stop and nothing else; the read-only check and errors of the move
  // still apply.
  if ((result & vif::kMismatch) && !(flags & vif::kForceInstall))
    return reportTemp(result);
  if (targetExists) {
    auto attrs = files::attributes(target);
    if (attrs && (*attrs & files::kAttributeReadOnly))
      return reportTemp(vif::kWriteProt);
  }
  if (auto mv = files::move(*temp, target, files::Replace::Yes); !mv) {
    uint32_t bits = mv.error() == err::kSharingViolation ? vif::kFileInUse | vif::kSharingViolation
                    : mv.error() == err::kAccessDenied   ? vif::kAccessViolation | vif::kCannotRename
                                                         : vif::kCannotRename;
    return reportTemp(bits);
  }
  // The version note goes with the file.
  fs::path note = versionNotePath(source);
  // A source without a note removes the target's old one, which would otherwise give the new file
  // the version of the file it replaced.
  if (files::entryKind(note))
    (void)files::copy(note, versionNotePath(target), files::IfExists::Overwrite);
  else
    (void)files::remove(versionNotePath(target));
  return 0;
}

namespace {

constexpr size_t kElfHeaderBytes = 64;
constexpr size_t kSectionHeaderBytes = 64;
constexpr uint32_t kMaxSections = 0xFF00;  // at or above: the extended numbering, not used by us
// These limits are checked before readRange, which allocates the requested length before it reads,
// so a size from a damaged file can't ask for huge amounts of memory.
constexpr uint64_t kMaxNamesBytes = 1 << 20;
constexpr uint64_t kMaxNoteBytes = 1 << 16;

// Bytes of the file at an offset: nothing when the file is shorter.
std::optional<std::vector<uint8_t>> readRange(files::File& file, uint64_t offset, uint64_t length) {
  std::vector<uint8_t> out(length);
  auto got = file.readAt(offset, out);
  if (!got || *got != length)
    return std::nullopt;
  return out;
}

struct SectionHeader {
  uint32_t name = 0;
  uint64_t offset = 0, size = 0;
};

SectionHeader sectionAt(std::span<const uint8_t> table, size_t index) {
  // The index has to be below the section count used to read the table, or subspan would reach
  // past it.
  ByteReader r(table.subspan(index * kSectionHeaderBytes, kSectionHeaderBytes));
  SectionHeader h;
  h.name = r.le32();
  // The 4 bytes of name and these 20 lead to offset 24, where the section's file offset stands,
  // followed by its size.
  r.skip(4 + 8 + 8);  // type, flags, address
  h.offset = r.le64();
  h.size = r.le64();
  return h;
}

// The description of our note among the notes of a section.
bool findImageNote(std::span<const uint8_t> notes, ImageHeader* out) {
  ByteReader r(notes);
  // Each note starts with three 32-bit words, then name and description, each padded to 4 bytes.
  while (r.remaining() >= 12) {
    uint32_t nameSize = r.le32(), descSize = r.le32(), type = r.le32();
    // Rounded in 64 bits: in 32 bits a size of 0xFFFFFFFF plus 3 would wrap to 2 and pass the
    // check below.
    uint64_t namePadded = (uint64_t{nameSize} + 3) & ~uint64_t{3}, descPadded = (uint64_t{descSize} + 3) & ~uint64_t{3};
    if (namePadded + descPadded > r.remaining())
      return false;
    auto name = r.take(static_cast<size_t>(namePadded));
    auto desc = r.take(static_cast<size_t>(descPadded));
    std::string_view owner(reinterpret_cast<const char*>(name.data()), nameSize);
    // The description needs 8 bytes, two 16-bit numbers and a 32-bit stamp. Notes of another type
    // or owner are passed over.
    if (type == kImageNoteType && descSize >= 8 && owner == std::string_view(kImageNoteOwner, sizeof kImageNoteOwner)) {
      ByteReader d(desc);
      out->majorImageVersion = d.le16();
      out->minorImageVersion = d.le16();
      out->timeDateStamp = d.le32();
      return true;
    }
  }
  return false;
}

}  // namespace

bool readImageHeader(const fs::path& file, ImageHeader* out) {
  auto opened = files::open(file, files::Access::Read, files::Share::All, files::Disposition::OpenExisting);
  if (!opened)
    return false;
  auto header = readRange(*opened, 0, kElfHeaderBytes);
  if (!header)
    return false;
  const auto& h = *header;
  // Besides the ELF magic, byte 4 has to say 64-bit and byte 5 little-endian, since the offsets
  // and reads below hold for that layout.
  if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[4] != 2 || h[5] != 1)
    return false;
  ByteReader r(h);
  r.seek(40);
  uint64_t tableOffset = r.le64();
  r.seek(58);
  uint16_t entrySize = r.le16(), count = r.le16(), namesIndex = r.le16();
  // Keeping namesIndex below count is what allows sectionAt to be called with it. The count limit
  // also holds the table under 4 MiB.
  if (entrySize != kSectionHeaderBytes || count == 0 || count >= kMaxSections || namesIndex >= count)
    return false;
  auto table = readRange(*opened, tableOffset, uint64_t{count} * kSectionHeaderBytes);
  if (!table)
    return false;
  SectionHeader namesSection = sectionAt(*table, namesIndex);
  if (namesSection.size > kMaxNamesBytes)
    return false;
  auto names = readRange(*opened, namesSection.offset, namesSection.size);
  if (!names)
    return false;
  const std::string_view wanted(kImageNoteSection);
  for (size_t i = 0; i < count; ++i) {
    SectionHeader section = sectionAt(*table, i);
    // A section whose name lies outside the names is skipped and does not end the search.
    if (section.name >= names->size())
      continue;
    std::string_view rest(reinterpret_cast<const char*>(names->data()) + section.name, names->size() - section.name);
    // The name runs to the first zero byte, or to the end of the names if there is none.
    if (rest.substr(0, rest.find('\0')) != wanted)
      continue;
    if (section.size > kMaxNoteBytes)
      return false;
    auto notes = readRange(*opened, section.offset, section.size);
    // The first section with the wanted name decides; later ones are not looked at.
    return notes && findImageNote(*notes, out);
  }
  return false;
}

}  // namespace plat
