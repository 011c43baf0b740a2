// The options record's table, its defaults, and its values in the registry field by field.
#include "viewer/viewer_options.h"

#include <bit>
#include <cstring>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/shell.h"
#include "plat/ui_model.h"
#include "viewer/shell_util.h"

namespace viewer {

namespace {

using Kind = OptionField::Kind;

// The table ties each registry value name to a member of the options record, to the group that
// decides when it is read or written, and to its width in bytes. load and store walk it in order,
// ask readsWith or writesWith whether a field takes part, and pass its bytes through DecodeOption
// or EncodeOption, which choose the conversion from the member's own type. The four public load
// and store functions are these two walks with the group choice fixed. A value absent from the
// registry leaves its member alone, so the defaults must be set before a load, not after it.
constexpr OptionField kFields[] = {
    {"SortMethod", Group::V, Kind::kByte, 1, &ViewerOptions::SortMethod},
    {"SortReverse", Group::V, Kind::kByte, 1, &ViewerOptions::SortReverse},
    {"ShowImgOnly", Group::S, Kind::kByte, 1, &ViewerOptions::ShowImgOnly},
    {"ShowHidden", Group::S, Kind::kByte, 1, &ViewerOptions::ShowHidden},
    {"AutoPreview", Group::V, Kind::kByte, 1, &ViewerOptions::AutoPreview},
    {"AutoPrevDelay", Group::S, Kind::kDword, 4, &ViewerOptions::AutoPrevDelay},
    {"RememberDir", Group::S, Kind::kByte, 1, &ViewerOptions::RememberDir},
    {"LastFolder", Group::V, Kind::kText, 260, &ViewerOptions::LastFolder},
    {"DefaultFolder", Group::S, Kind::kText, 260, &ViewerOptions::DefaultFolder},
    {"UseDescript.ion", Group::S, Kind::kByte, 1, &ViewerOptions::UseDescript_ion},
    {"HiddenDesc", Group::S, Kind::kByte, 1, &ViewerOptions::HiddenDesc},
    {"OemConvertDesc", Group::S, Kind::kByte, 1, &ViewerOptions::OemConvertDesc},
    {"PreviewMode", Group::V, Kind::kDword, 4, &ViewerOptions::PreviewMode},
    {"ViewAll", Group::S, Kind::kByte, 1, &ViewerOptions::ViewAll},
    {"ConfirmDelete", Group::S, Kind::kByte, 1, &ViewerOptions::ConfirmDelete},
    {"ConfirmDirDelete", Group::S, Kind::kByte, 1, &ViewerOptions::ConfirmDirDelete},
    {"NoRecycle", Group::S, Kind::kByte, 1, &ViewerOptions::NoRecycle},
    {"ReadImgHdrs", Group::S, Kind::kDword, 4, &ViewerOptions::ReadImgHdrs},
    {"AutoSizeColumns", Group::S, Kind::kByte, 1, &ViewerOptions::AutoSizeColumns},
    {"GridLines", Group::S, Kind::kByte, 1, &ViewerOptions::GridLines},
    {"FullRowSelect", Group::S, Kind::kByte, 1, &ViewerOptions::FullRowSelect},
    {"HiliteImageFiles", Group::S, Kind::kDword, 4, &ViewerOptions::HiliteImageFiles},
    {"ThumbSize", Group::S, Kind::kDwords, 8, &ViewerOptions::ThumbSize},
    {"ThumbBorderSize", Group::S, Kind::kDword, 4, &ViewerOptions::ThumbBorderSize},
    {"ColumnWidths", Group::V, Kind::kDwords, 28, &ViewerOptions::ColumnWidths},
    {"ColumnOrder", Group::V, Kind::kDwords, 28, &ViewerOptions::ColumnOrder},
    {"ShowColumns", Group::V, Kind::kBytes, 7, &ViewerOptions::ShowColumns},
    {"LVStyle", Group::V, Kind::kDword, 4, &ViewerOptions::LVStyle},
    {"SCStyle", Group::V, Kind::kDword, 4, &ViewerOptions::SCStyle},
    {"AlwaysOnTop", Group::S, Kind::kByte, 1, &ViewerOptions::AlwaysOnTop},
    {"FullScreenMode", Group::SWriteOnly, Kind::kByte, 1, &ViewerOptions::FullScreenMode},
    {"ShrinkToFit", Group::None, Kind::kByte, 1, &ViewerOptions::ShrinkToFit},
    {"EnlargeToFit", Group::None, Kind::kByte, 1, &ViewerOptions::EnlargeToFit},
    {"AutoSizeWindow", Group::S, Kind::kByte, 1, &ViewerOptions::AutoSizeWindow},
    {"AutoCenterWindow", Group::S, Kind::kByte, 1, &ViewerOptions::AutoCenterWindow},
    {"AutoSaveWinPos", Group::S, Kind::kByte, 1, &ViewerOptions::AutoSaveWinPos},
    {"SSAutoMode", Group::S, Kind::kDword, 4, &ViewerOptions::SSAutoMode},
    {"SSWrap", Group::S, Kind::kByte, 1, &ViewerOptions::SSWrap},
    {"SSDelayMS", Group::S, Kind::kDword, 4, &ViewerOptions::SSDelayMS},
    {"SSReadAhead", Group::S, Kind::kByte, 1, &ViewerOptions::SSReadAhead},
    {"SSCacheBehind", Group::S, Kind::kByte, 1, &ViewerOptions::SSCacheBehind},
    {"SSPlayAudio", Group::S, Kind::kByte, 1, &ViewerOptions::SSPlayAudio},
    {"SSAutoFlipReady", Group::S, Kind::kByte, 1, &ViewerOptions::SSAutoFlipReady},
    {"ViewerToolBar", Group::V, Kind::kByte, 1, &ViewerOptions::ViewerToolBar},
    {"ViewerStatBar", Group::V, Kind::kByte, 1, &ViewerOptions::ViewerStatBar},
    {"ViewerMenu", Group::V, Kind::kByte, 1, &ViewerOptions::ViewerMenu},
    {"AutoHidePreview", Group::S, Kind::kByte, 1, &ViewerOptions::AutoHidePreview},
    {"Dither8", Group::S, Kind::kDword, 4, &ViewerOptions::Dither8},
    {"Dither16", Group::S, Kind::kDword, 4, &ViewerOptions::Dither16},
    {"Dither8Preview", Group::S, Kind::kDword, 4, &ViewerOptions::Dither8Preview},
    {"Dither16Preview", Group::S, Kind::kDword, 4, &ViewerOptions::Dither16Preview},
    {"Dither8Thumbnails", Group::S, Kind::kDword, 4, &ViewerOptions::Dither8Thumbnails},
    {"Dither16Thumbnails", Group::S, Kind::kDword, 4, &ViewerOptions::Dither16Thumbnails},
    {"StartupMode", Group::S, Kind::kDword, 4, &ViewerOptions::StartupMode},
    {"DropMode", Group::S, Kind::kDword, 4, &ViewerOptions::DropMode},
    {"SSSequenceMode", Group::S, Kind::kDword, 4, &ViewerOptions::SSSequenceMode},
    {"TopDownBitmaps", Group::SWriteOnly, Kind::kByte, 1, &ViewerOptions::TopDownBitmaps},
    {"BlankCursor", Group::S, Kind::kByte, 1, &ViewerOptions::BlankCursor},
    {"AutoRefresh", Group::S, Kind::kByte, 1, &ViewerOptions::AutoRefresh},
    {"AutoRefreshSelect", Group::S, Kind::kByte, 1, &ViewerOptions::AutoRefreshSelect},
    {"RefreshNewPlacement", Group::S, Kind::kDword, 4, &ViewerOptions::RefreshNewPlacement},
    {"ShowFolderThumbs", Group::S, Kind::kByte, 1, &ViewerOptions::ShowFolderThumbs},
    {"ShowFileThumbs", Group::S, Kind::kByte, 1, &ViewerOptions::ShowFileThumbs},
    {"ExitAfterDelete", Group::S, Kind::kByte, 1, &ViewerOptions::ExitAfterDelete},
    {"DisableAnim", Group::S, Kind::kByte, 1, &ViewerOptions::DisableAnim},
    {"DisableBrowser", Group::S, Kind::kByte, 1, &ViewerOptions::DisableBrowser},
    {"DisableOpen", Group::S, Kind::kByte, 1, &ViewerOptions::DisableOpen},
    {"DisableFileOps ", Group::S, Kind::kByte, 1, &ViewerOptions::DisableFileOps},
    {"DisableWallpaper", Group::S, Kind::kByte, 1, &ViewerOptions::DisableWallpaper},
    {"DisablePrint", Group::S, Kind::kByte, 1, &ViewerOptions::DisablePrint},
    {"DisableOptions", Group::S, Kind::kByte, 1, &ViewerOptions::DisableOptions},
    {"DisableOptionsSave", Group::S, Kind::kByte, 1, &ViewerOptions::DisableOptionsSave},
    {"MCScrollUnison", Group::V, Kind::kByte, 1, &ViewerOptions::MCScrollUnison},
    {"MCShowImages", Group::V, Kind::kDword, 4, &ViewerOptions::MCShowImages},
    {"MCOverwriteAction", Group::S, Kind::kDword, 4, &ViewerOptions::MCOverwriteAction},
    {"MCOverwriteSkip", Group::S, Kind::kByte, 1, &ViewerOptions::MCOverwriteSkip},
    {"ShowPrintSetup", Group::S, Kind::kByte, 1, &ViewerOptions::ShowPrintSetup},
    {"ShowAcquireSetup", Group::S, Kind::kByte, 1, &ViewerOptions::ShowAcquireSetup},
    {"ShowOpenPreview", Group::V, Kind::kByte, 1, &ViewerOptions::ShowOpenPreview},
    {"OpenDefFilter", Group::V, Kind::kDword, 4, &ViewerOptions::OpenDefFilter},
    {"OpenFolder", Group::V, Kind::kText, 260, &ViewerOptions::OpenFolder},
    {"ImageDB", Group::S, Kind::kText, 260, &ViewerOptions::ImageDB},
    {"AutoCacheThumbs", Group::S, Kind::kByte, 1, &ViewerOptions::AutoCacheThumbs},
    {"CompressThumbnails", Group::S, Kind::kByte, 1, &ViewerOptions::CompressThumbnails},
    {"ViewerShowFullPath", Group::S, Kind::kByte, 1, &ViewerOptions::ViewerShowFullPath},
    {"BrowserShowFullPath", Group::S, Kind::kByte, 1, &ViewerOptions::BrowserShowFullPath},
    {"VersionTitle", Group::S, Kind::kByte, 1, &ViewerOptions::VersionTitle},
    {"ShellViewAssoc", Group::V, Kind::kByte, 1, &ViewerOptions::ShellViewAssoc},
    {"ShellPrintAssoc", Group::V, Kind::kByte, 1, &ViewerOptions::ShellPrintAssoc},
    {"ShellBrowseAssoc", Group::V, Kind::kByte, 1, &ViewerOptions::ShellBrowseAssoc},
    {"ToolTips", Group::S, Kind::kByte, 1, &ViewerOptions::ToolTips},
    {"InfoTips", Group::S, Kind::kByte, 1, &ViewerOptions::InfoTips},
    {"ImageHiliteClr", Group::V, Kind::kDword, 4, &ViewerOptions::ImageHiliteClr},
    {"ImageHiliteClr8", Group::V, Kind::kDword, 4, &ViewerOptions::ImageHiliteClr8},
    {"GammaCorrect", Group::SWriteVRead, Kind::kByte, 1, &ViewerOptions::GammaCorrect},
    {"GammaValue", Group::SWriteVRead, Kind::kDouble, 8, &ViewerOptions::GammaValue},
    {"ClickRename", Group::S, Kind::kDword, 4, &ViewerOptions::ClickRename},
    {"ClickDescribe", Group::S, Kind::kDword, 4, &ViewerOptions::ClickDescribe},
    {"RenameSepChar", Group::S, Kind::kByte, 1, &ViewerOptions::RenameSepChar},
    {"ViewerShowSize", Group::S, Kind::kByte, 1, &ViewerOptions::ViewerShowSize},
    {"RemoveDirectional", Group::S, Kind::kDword, 4, &ViewerOptions::RemoveDirectional},
    {"FileSizeKB", Group::S, Kind::kByte, 1, &ViewerOptions::FileSizeKB},
    {"ShowTNMFileName", Group::S, Kind::kByte, 1, &ViewerOptions::ShowTNMFileName},
    {"ShowTNMImgDim", Group::S, Kind::kByte, 1, &ViewerOptions::ShowTNMImgDim},
    {"ShowTNMFileSize", Group::S, Kind::kByte, 1, &ViewerOptions::ShowTNMFileSize},
    {"PreviewMCI", Group::S, Kind::kByte, 1, &ViewerOptions::PreviewMCI},
    {"TVShowArchives", Group::S, Kind::kByte, 1, &ViewerOptions::TVShowArchives},
    {"StretchThumbs", Group::S, Kind::kByte, 1, &ViewerOptions::StretchThumbs},
    {"ViewerBGStyle", Group::S, Kind::kByte, 1, &ViewerOptions::ViewerBGStyle},
    {"ViewerBGColor", Group::S, Kind::kDword, 4, &ViewerOptions::ViewerBGColor},
    {"ViewerBGImage", Group::S, Kind::kText, 260, &ViewerOptions::ViewerBGImage},
    {"Camera", Group::V, Kind::kText, 80, &ViewerOptions::Camera},
    {"StretchWallpaper", Group::S, Kind::kByte, 1, &ViewerOptions::StretchWallpaper},
    {"ThumbSizeRegenerate", Group::S, Kind::kByte, 1, &ViewerOptions::ThumbSizeRegenerate},
    {"GroupArchives", Group::S, Kind::kByte, 1, &ViewerOptions::GroupArchives},
    {"ShowMMThumbs", Group::S, Kind::kByte, 1, &ViewerOptions::ShowMMThumbs},
    {"ShowArchiveThumbs", Group::S, Kind::kByte, 1, &ViewerOptions::ShowArchiveThumbs},
    {"ViewerTBStyle", Group::V, Kind::kByte, 1, &ViewerOptions::ViewerTBStyle},
    {"Favorites", Group::V, Kind::kText, 260, &ViewerOptions::Favorites},
    {"NoEdit", Group::None, Kind::kDword, 4, &ViewerOptions::NoEdit},
    {"ViewerZoomMode", Group::S, Kind::kDword, 4, &ViewerOptions::ViewerZoomMode},
    {"PrintSetup", Group::V, Kind::kPrint, 48, &ViewerOptions::PrintSetup},
};

// Reading is not the mirror of writing. SWriteOnly fields such as FullScreenMode match neither
// case here, so a stored value is not read back, and None fields such as NoEdit stay out of both
// directions. SWriteVRead fields come in with the view state although they go out with the
// settings.
bool readsWith(Group group, bool settings) {
  return settings ? group == Group::S : group == Group::V || group == Group::SWriteVRead;
}
// GammaValue shows the split: as SWriteVRead it is written when settings is true, yet readsWith
// accepts it when settings is false. A new group has to be placed in both functions, or its fields
// are silently skipped in one direction.
bool writesWith(Group group, bool settings) {
  return settings ? group == Group::S || group == Group::SWriteOnly || group == Group::SWriteVRead : group == Group::V;
}

// Overlays the stored values of one half of the table on the record. False means that the key
// could not be opened and the record is untouched; true says nothing about how many values were
// found, since a missing or oversized one is passed over and its member keeps what it had.
bool load(ViewerOptions& options, const char* keyPath, bool settings) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyEx(plat::HKEY_CURRENT_USER, keyPath, 0, plat::access::kKeyRead, &key) != 0)
    return false;
  for (const OptionField& f : kFields) {
    if (!readsWith(f.group, settings))
      continue;
    // The field's width is the buffer: what is read lands over the field's current bytes.
    std::vector<uint8_t> buffer = EncodeOption(options, f);
    // Encoded text is shorter than its field: "abc" gives 4 bytes, while LastFolder is 260 wide.
    // The buffer has to grow to the full width because the query below is told that it may write
    // that many bytes.
    buffer.resize(f.width, 0);
    // The size goes in as the room available and comes back as the number of bytes stored, so it
    // must be set anew for each field. A value wider than the field makes the query fail, and the
    // member then keeps its old value rather than a cut one.
    uint32_t size = f.width;
    // Text is decoded from the returned size alone. If the buffer held "abcd" and the registry
    // gave "ab" without a terminator, decoding the whole buffer would yield "abcd" again. Other
    // kinds take the whole buffer, so a short value replaces the leading bytes and the rest stay
    // current. The value's registry type is not asked for, so the bytes are taken whatever it is.
    if (plat::RegQueryValueEx(key, f.name, nullptr, nullptr, buffer.data(), &size) == 0)
      DecodeOption(options, f, f.kind == Kind::kText ? std::span<const uint8_t>(buffer.data(), size) : buffer);
  }
  (void)plat::RegCloseKey(key);  // a read-only handle: nothing to flush
  return true;
}

// Writes one half of the table, creating the key when it does not exist. False means that the key
// could not be created or opened; the result of each single value is dropped, so true does not
// promise that every value was written.
bool store(const ViewerOptions& options, const char* keyPath, bool settings) {
  plat::HKEY key = nullptr;
  if (plat::RegCreateKeyEx(plat::HKEY_CURRENT_USER, keyPath, 0, "", plat::reg::kOptionNonVolatile,
                           plat::access::kKeyAllAccess, nullptr, &key, nullptr) != 0)
    return false;
  for (const OptionField& f : kFields) {
    if (!writesWith(f.group, settings))
      continue;
    // The last folder is kept only while the user asks for it; a stored one stays as it is.
    if (std::string_view(f.name) == "LastFolder" && !options.RememberDir)
      continue;
    // The encoded length is what gets written, so text takes its own length plus the terminator
    // and not the full width of the field.
    const std::vector<uint8_t> bytes = EncodeOption(options, f);
    // Text is stored as a string value, and numbers, arrays and the print record as raw
    // little-endian or record bytes under the binary type. load does not look at the type, so this
    // choice matters to other readers of the key, not to the round trip.
    const uint32_t type = f.kind == Kind::kText ? plat::reg::kSz : plat::reg::kBinary;
    (void)plat::RegSetValueEx(key, f.name, 0, type, bytes.data(),
                              uint32_t(bytes.size()));  // as the group's other values
  }
  (void)plat::RegCloseKey(key);
  return true;
}

// The folder name is appended to the documents path as fixed text, and nothing here creates the
// folder or checks that it exists.
std::string picturesFolder() {
  // The user's documents folder holds the pictures folder; where the shell gives none the
  // current folder stands.
  if (auto personal = plat::shell::specialFolderPath(plat::shell::csidl::kPersonal))
    return JoinPath(*personal, "My Pictures");
  return plat::files::currentDirectory().string();
}

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run and may be
// kept by callers.
std::span<const OptionField> OptionFields() { return kFields; }

// Turns one member into its stored bytes. The visit unpacks the member pointer, and the branch is
// chosen at compile time from the member's type, not from field.kind. The two therefore have to
// agree in the table: a string member not marked kText would be written as binary. The branches
// that ask for value_type come last because plain numbers have no such type and would not compile
// there.
std::vector<uint8_t> EncodeOption(const ViewerOptions& options, const OptionField& field) {
  std::vector<uint8_t> out;
  std::visit(
      [&](auto member) {
        const auto& value = options.*member;
        using T = std::decay_t<decltype(value)>;
        // This is the one-byte case, used for the switches and small codes; the stored value is
        // the member's byte unchanged.
        if constexpr (std::is_same_v<T, uint8_t>) {
          out.push_back(value);
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          out.resize(4);
          plat::storeLe32(out, 0, value);
        } else if constexpr (std::is_same_v<T, double>) {
          out.resize(8);
          // The double travels as its 64-bit pattern in a fixed byte order, so the value comes
          // back bit for bit, with no rounding through text.
          plat::storeLe64(out, 0, std::bit_cast<uint64_t>(value));
        } else if constexpr (std::is_same_v<T, std::string>) {
          // One byte of the width is kept for the terminator. Camera is 80 wide, so at most 79
          // characters go out and the result never exceeds 80 bytes; longer text is cut without
          // notice. Empty text still gives one zero byte.
          const size_t n = std::min(value.size(), size_t(field.width - 1));
          out.assign(value.begin(), value.begin() + std::ptrdiff_t(n));
          out.push_back(0);
        } else if constexpr (std::is_same_v<T, PrintSettings>) {
          const auto bytes = value.toBytes();
          out.assign(bytes.begin(), bytes.end());
        } else if constexpr (std::is_same_v<typename T::value_type, uint32_t>) {
          // Each element takes four bytes in array order: the 28 bytes of ColumnWidths are 7
          // elements, and element 2 starts at byte 8.
          out.resize(value.size() * 4);
          for (size_t i = 0; i < value.size(); ++i)
            plat::storeLe32(out, i * 4, value[i]);
        } else {
          out.assign(value.begin(), value.end());
        }
      },
      field.member);
  return out;
}

// The reverse of EncodeOption, made to accept input of any length. Text is replaced outright,
// while every other type is laid over the member's present bytes, so a short input changes the
// front of the value and an overlong one is cut at the encoded size.
void DecodeOption(ViewerOptions& options, const OptionField& field, std::span<const uint8_t> bytes) {
  std::visit(
      [&](auto member) {
        auto& value = options.*member;
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          size_t n = 0;
          // The copy stops at the first zero byte, at the end of the input, or one short of the
          // width, whichever comes first. With a width of 260 the longest result is 259
          // characters, the same limit that EncodeOption applies, so text that was read can be
          // written again unshortened.
          while (n < bytes.size() && n + 1 < field.width && bytes[n] != 0)
            ++n;
          value.assign(reinterpret_cast<const char*>(bytes.data()), n);
          return;
        } else {
          // Over the field's current bytes, as a read into a buffer of its width leaves them.
          std::vector<uint8_t> b = EncodeOption(options, field);
          // The smaller of the two sizes bounds the copy on both sides. Four bytes given for the
          // eight of ThumbSize replace its first element and leave the second as it was.
          std::memcpy(b.data(), bytes.data(), std::min(bytes.size(), b.size()));
          if constexpr (std::is_same_v<T, uint8_t>) {
            value = b[0];
          } else if constexpr (std::is_same_v<T, uint32_t>) {
            value = plat::loadLe32(std::span<const uint8_t>(b), 0);
          } else if constexpr (std::is_same_v<T, double>) {
            value = std::bit_cast<double>(plat::loadLe64(std::span<const uint8_t>(b), 0));
          } else if constexpr (std::is_same_v<T, PrintSettings>) {
            // The print record gets a buffer of the size its own toBytes produced, already merged
            // with the input, so it is not handed a partial one.
            value.fromBytes(b);
          } else if constexpr (std::is_same_v<typename T::value_type, uint32_t>) {
            for (size_t i = 0; i < value.size(); ++i)
              value[i] = plat::loadLe32(std::span<const uint8_t>(b), i * 4);
          } else {
            for (size_t i = 0; i < value.size(); ++i)
              value[i] = b[i];
          }
        }
      },
      field.member);
}

// Resets the whole record, including the fields that no load or store touches, and then sets what
// depends on the machine. Anything loaded earlier is lost.
void SetDefaultOptions(ViewerOptions& options) {
  options = ViewerOptions{};
  // A display of more than 8 bits per pixel gives 2; one of 256 colours or fewer gives 0.
  options.HiliteImageFiles = plat::ui::screen().bitsPerPixel > 8 ? 2 : 0;
  const std::string pictures = picturesFolder();
  options.LastFolder = pictures;
  options.DefaultFolder = pictures;
  options.OpenFolder = pictures;
}

// One call covers the settings half only. A full restore needs LoadViewState as well, which also
// brings in the two gamma fields.
bool LoadOptions(ViewerOptions& options, const char* keyPath) { return load(options, keyPath, true); }
bool LoadViewState(ViewerOptions& options, const char* keyPath) { return load(options, keyPath, false); }
// GammaCorrect and GammaValue are written here but read by LoadViewState, so they come back only
// when both calls are given the same key path.
bool StoreOptions(const ViewerOptions& options, const char* keyPath) { return store(options, keyPath, true); }
bool StoreViewState(const ViewerOptions& options, const char* keyPath) { return store(options, keyPath, false); }

ViewerOptions& ThreadOptions() {
  // Each thread gets its own record, built on its first call here with the type's initial values;
  // SetDefaultOptions is not applied. A change made on one thread is not seen on another, and the
  // reference must not outlive its thread.
  thread_local ViewerOptions options;
  return options;
}

}  // namespace viewer
