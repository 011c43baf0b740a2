// The resources of the extension's own windows: the four property pages (328 to 331), the name
// entry dialog (306), the new-fax notice (308) with its animation frames, the Options dialog
// (213), their strings and pictures. The pictures are drawn here, once, at their sizes.
#include <mutex>

#include "dialogs.h"
#include "plat/gdi.h"
#include "plat/ui_model.h"

namespace svhub4::surface {
namespace {

using K = plat::ui::ControlKind;
namespace cf = plat::ui::cf;
using plat::ui::ControlTemplate;
using plat::ui::DialogTemplate;

// Fills one control template; the last member is null for every control made here, and flags stay
// 0 unless a caller passes some.
ControlTemplate c(K kind, int id, const char* text, int x, int y, int cx, int cy, uint32_t flags = 0) {
  return ControlTemplate{kind, id, text, x, y, cx, cy, flags, nullptr};
}
// The caption column runs from x 10 to 82, two units short of the values at 84. Captions never
// changed at run time share the id -1; one that must be found again needs an id of its own.
ControlTemplate label(const char* text, int y, int id = -1) { return c(K::kStatic, id, text, 10, y, 72, 8); }
// Starts empty. The no-prefix flag matters because a name such as "A&B" would otherwise lose its
// ampersand and show an underlined B.
ControlTemplate value(int id, int y) { return c(K::kStatic, id, "", 84, y, 132, 8, cf::kNoPrefix); }
// A group box one unit high with no caption shows just its frame, which serves as a horizontal
// rule. It ends at x 216, like the values (84 + 132).
ControlTemplate line(int y) { return c(K::kGroupBox, -1, "", 10, y, 206, 1); }

constexpr int kPageWidth = 227, kPageHeight = 215;

// Documents and scanned images.
DialogTemplate documentPage() {
  DialogTemplate t{"General", kPageWidth, kPageHeight, "MS Sans Serif", 8, {}};
  // Ids keep their meaning from page to page: 1023 is the type, 1024 the location, 1025 the
  // creation time, and 1040 captions the size in 1031. Renumbering a control here means
  // renumbering it on the other pages and in the code that fills them.
  t.controls = {c(K::kStatic, 1022, "", 10, 12, 206, 8, cf::kNoPrefix),
                line(28),
                label("Type:", 36),
                value(1023, 36),
                label("Location:", 50),
                value(1024, 50),
                c(K::kStatic, 1040, "Size:", 10, 64, 72, 8),
                value(1031, 64),
                line(80),
                label("Created:", 88),
                value(1025, 88),
                label("Modified:", 102),
                value(1027, 102),
                label("Accessed:", 116),
                value(1030, 116),
                line(132),
                label("Attributes:", 142),
                c(K::kCheckBox, 1029, "&Read Only", 84, 140, 80, 10)};
  return t;
}

// Received and sent faxes.
DialogTemplate faxPage() {
  DialogTemplate t{"General", kPageWidth, kPageHeight, "MS Sans Serif", 8, {}};
  // Rows are 12 units apart instead of 14 so that the longer list still fits the common page
  // height: the last control ends at 194 of 215. Captions 1033, 1034 and 1040 are empty here and
  // need their text at run time. The icon's text is the number of a picture registered below, and
  // it pushes the name to x 40.
  t.controls = {c(K::kIcon, 1028, "204", 10, 6, 20, 20),
                c(K::kStatic, 1022, "", 40, 12, 176, 8, cf::kNoPrefix),
                line(28),
                label("Type:", 34),
                value(1023, 34),
                label("Location:", 46),
                value(1024, 46),
                c(K::kStatic, 1033, "", 10, 58, 72, 8),
                value(1038, 58),
                c(K::kStatic, 1034, "", 10, 70, 72, 8),
                value(1032, 70),
                label("Status:", 82),
                value(1039, 82),
                label("Duration:", 94),
                value(1036, 94),
                c(K::kStatic, 1040, "", 10, 106, 72, 8),
                value(1031, 106),
                label("Fax Time:", 118),
                value(1037, 118),
                line(132),
                label("Created:", 138),
                value(1025, 138),
                label("Modified:", 150),
                value(1027, 150),
                label("Accessed:", 162),
                value(1030, 162),
                line(176),
                label("Attributes:", 186),
                c(K::kCheckBox, 1029, "&Read Only", 84, 184, 80, 10)};
  return t;
}

// Folders and the namespace root.
DialogTemplate folderPage() {
  DialogTemplate t{"General", kPageWidth, kPageHeight, "MS Sans Serif", 8, {}};
  // Picture 315 is the yellow user folder; the blue one for system folders is 316, so a page for
  // those has to change the icon.
  t.controls = {c(K::kIcon, 1026, "315", 10, 6, 20, 20),
                c(K::kStatic, 1022, "", 40, 12, 176, 8, cf::kNoPrefix),
                line(28),
                label("Type:", 36),
                value(1023, 36),
                label("Location:", 50),
                value(1024, 50),
                line(66),
                label("Created:", 74),
                value(1025, 74)};
  return t;
}

// Fax jobs of the outbox.
DialogTemplate jobPage() {
  DialogTemplate t{"General", kPageWidth, kPageHeight, "MS Sans Serif", 8, {}};
  // There is no icon, name row or attribute box here. Captions 1033, 1034, 1040 and 1043 are blank
  // in the template, each beside the value it describes.
  t.controls = {label("Type:", 12),
                value(1023, 12),
                label("Location:", 26),
                value(1024, 26),
                line(42),
                c(K::kStatic, 1033, "", 10, 50, 72, 8),
                value(1038, 50),
                c(K::kStatic, 1034, "", 10, 64, 72, 8),
                value(1032, 64),
                c(K::kStatic, 1040, "", 10, 78, 72, 8),
                value(1031, 78),
                label("Cover Page:", 92),
                value(1045, 92),
                line(108),
                label("Status:", 116),
                value(1039, 116),
                c(K::kStatic, 1043, "", 10, 130, 72, 8),
                value(1044, 130),
                label("Created:", 144),
                value(1025, 144)};
  return t;
}

// Serves any request for a name, so the window title, the prompt (1013) and the text beside the
// box (1042) are left empty. Buttons 1 and 2 are the standard IDOK and IDCANCEL, which Windows
// dialogs also report for Enter and Escape.
DialogTemplate nameEntry() {
  DialogTemplate t{"", 230, 62, "MS Sans Serif", 8, {}};
  t.controls = {c(K::kStatic, 1013, "", 8, 8, 214, 8), c(K::kEdit, 1012, "", 8, 20, 160, 12),
                c(K::kStatic, 1042, "", 172, 22, 50, 8, cf::kNoPrefix),
                c(K::kButton, 1, "&OK", 118, 42, 50, 14, cf::kDefault), c(K::kButton, 2, "&Cancel", 172, 42, 50, 14)};
  return t;
}

DialogTemplate newFaxMessage() {
  DialogTemplate t{"", 200, 92, "MS Sans Serif", 8, {}};
  // Picture 319 is the animation's first frame, so the notice shows a complete image before any
  // frame change. The text starts at x 50 to clear the picture, which ends at 43.
  t.controls = {c(K::kBitmap, 1015, "319", 0, 0, 43, 40),
                c(K::kStatic, 1016,
                  "You have received a new fax!\n\nPlease go to My Sorvana - Received Faxes to view your new fax.", 50,
                  8, 144, 40),
                c(K::kCheckBox, 1014, "&Don't show this again.", 8, 54, 120, 10),
                c(K::kButton, 1, "&OK", 75, 72, 50, 14, cf::kDefault)};
  return t;
}

DialogTemplate options() {
  DialogTemplate t{"", 260, 168, "MS Sans Serif", 8, {}};
  // Order counts: in a Windows dialog the mnemonic of a static text moves the focus to the next
  // control that can take it, so each caption with an ampersand stands directly before its combo
  // box. The combo heights of 80 include the dropped list, which is why they reach over the rows
  // below.
  t.controls = {
      c(K::kGroupBox, 1000, "", 6, 4, 248, 138),
      c(K::kStatic, -1, "Automatically remove entries in Fax &Log that are older than:", 14, 18, 232, 8),
      c(K::kComboBox, 1001, "", 14, 30, 100, 80),
      c(K::kStatic, -1, "Restore all information dialog boxes where \"Don't show again\" was checked.", 14, 50, 170,
        18),
      c(K::kButton, 1002, "&Restore", 192, 50, 54, 14),
      c(K::kStatic, -1, "Default Sorvana Fax &Device:", 14, 76, 232, 8),
      c(K::kComboBox, 1006, "", 14, 88, 160, 80),
      c(K::kCheckBox, 1007, "Show &warning when fax transmission fails.", 14, 108, 232, 10),
      c(K::kCheckBox, 1008, "Show message when &new fax is received.", 14, 122, 232, 10),
      c(K::kButton, 1, "&OK", 146, 148, 50, 14, cf::kDefault),
      c(K::kButton, 2, "&Cancel", 204, 148, 50, 14),
  };
  return t;
}

// ---- pictures ----

using Rgb = std::array<uint8_t, 3>;

// Asks the callback for the colour of each pixel, row by row, and wraps the finished bitmap as
// shared and read-only. Null when the bitmap cannot be created.
std::shared_ptr<const plat::gdi::Bitmap> picture(int size, const std::function<Rgb(int x, int y)>& pixel) {
  auto made = plat::gdi::Bitmap::create(size, size, 24);
  if (!made)
    return nullptr;
  plat::gdi::Bitmap b = std::move(*made);
  // Pixels blue, green, red; row 0 is the top row.
  for (int y = 0; y < size; ++y) {
    uint8_t* row = b.row(y);
    for (int x = 0; x < size; ++x) {
      const Rgb p = pixel(x, y);
      // The colour triple is red, green, blue, so it is stored backwards: kRed {200, 32, 32}
      // becomes the bytes 32, 32, 200.
      row[x * 3] = p[2], row[x * 3 + 1] = p[1], row[x * 3 + 2] = p[0];
    }
  }
  return std::make_shared<const plat::gdi::Bitmap>(std::move(b));
}

constexpr Rgb kFace{192, 192, 192}, kWhite{255, 255, 255}, kBlack{0, 0, 0}, kYellow{255, 224, 96}, kRed{200, 32, 32},
    kBlue{32, 64, 176};

// Left and top are inside, right and bottom are not: the box 6, 3, 26, 29 is 20 wide and 26 high,
// and its last pixel is (25, 28).
bool inBox(int x, int y, int l, int t, int r, int b) { return x >= l && x < r && y >= t && y < b; }
bool onEdge(int x, int y, int l, int t, int r, int b) {
  return inBox(x, y, l, t, r, b) && (x == l || y == t || x == r - 1 || y == b - 1);
}

// A sheet of paper; a received fax not yet read carries a red mark.
std::shared_ptr<const plat::gdi::Bitmap> faxIcon(bool unread) {
  // The first matching test decides the pixel, so the tests run from the front shape to the
  // background.
  return picture(32, [unread](int x, int y) {
    // The mark has to come before the sheet, because it covers the sheet's upper right corner and
    // sticks out past its edge at x 25.
    if (unread && inBox(x, y, 20, 2, 30, 12))
      return kRed;
    if (onEdge(x, y, 6, 3, 26, 29))
      return kBlack;
    // Text lines fall on rows 4, 8, 12, 16, 20 and 24, from x 10 to 22. Row 28 is also a multiple
    // of 4, but the edge test above has already claimed it.
    if (inBox(x, y, 6, 3, 26, 29))
      return (y % 4 == 0 && x > 9 && x < 23) ? kBlue : kWhite;
    return kFace;
  });
}

// A folder: the root and the system folders in blue, a user folder in yellow.
std::shared_ptr<const plat::gdi::Bitmap> folderIcon(bool system) {
  return picture(32, [system](int x, int y) {
    // The tab's bottom edge and the body's top edge are both row 9, so the two outlines join in a
    // single line.
    if (onEdge(x, y, 3, 9, 29, 27) || onEdge(x, y, 3, 6, 14, 10))
      return kBlack;
    if (inBox(x, y, 3, 6, 29, 27))
      return system ? kBlue : kYellow;
    return kFace;
  });
}

// Frame n of the notice's animation: an envelope whose letter rises out of it and sinks back.
std::shared_ptr<const plat::gdi::Bitmap> frame(int n) {
  // Rise of the letter in pixels for each frame. The index is not checked: n must be 0 to 4, and
  // the loop that registers the frames has to match this length.
  static constexpr int kLift[] = {0, 6, 12, 18, 9};
  const int lift = kLift[n];
  return picture(64, [lift](int x, int y) {
    // Rows count downwards, so a larger lift gives a smaller top: 22, 16, 10, 4 and 13 for the
    // five frames.
    const int top = 22 - lift;
    if (onEdge(x, y, 16, top, 48, top + 28))
      return kBlack;
    // Paper is filled only above row 36, and the envelope's colours take over below, which makes
    // the letter seem to stand in it. The text lines are counted from the top of the letter and so
    // move with it: rows 25, 30 and 35 in frame 0.
    if (inBox(x, y, 16, top, 48, top + 28) && y < 36)
      return (y - top) % 5 == 3 && x > 19 && x < 45 ? kBlue : kWhite;
    if (onEdge(x, y, 6, 30, 58, 58))
      return kBlack;
    if (inBox(x, y, 6, 30, 58, 58)) {
      // Distance from the nearer side of the envelope, equal for mirrored columns: x 31 and x 32
      // both give 25.
      const int dx = x < 32 ? x - 6 : 57 - x;
      // The fold drops one row for every two columns, from row 30 at the sides to row 42 in the
      // middle (25 / 2 = 12), forming the V of the flap.
      return y - 30 == dx / 2 ? kBlack : kYellow;
    }
    return kFace;
  });
}

void addStrings(plat::ui::ResourceTable& t) {
  // Text 228 takes an integer and 409 a string when formatted, so a changed wording must keep
  // those placeholders. Strings, icons and dialogs are numbered separately: 204 and 225 are each
  // both a string and an icon.
  static const std::pair<int, const char*> kStrings[] = {
      {119, "Recipients Name:"},
      {120, "Recipients Number:"},
      {121, "Sender Name:"},
      {122, "Sender Number:"},
      {123, "Size:"},
      {124, "Size [Page(s)]:"},
      {125, "page"},
      {126, "pages"},
      {127, "byte"},
      {128, "bytes"},
      {129, "Yes"},
      {130, "No"},
      {131, "Only"},
      {134, "Send at:"},
      {135, "Completed:"},
      {136, "Faild:"},
      {137, "Stopped:"},
      {138, "Desktop"},
      {200, "Never"},
      {201, "1 month"},
      {202, "3 months"},
      {203, "6 months"},
      {204, "12 months"},
      {225, "Please enter new &name."},
      {228, "The name is too long. File name is must be\nunder %d characters. Please enter again."},
      {243, "The filename is invalid."},
      {248, "You must type a filename."},
      {250, " (except file extension)"},
      {400, "Warning"},
      {402, "Error"},
      {406, "Sorvana Suite Options"},
      {407, "New Fax Received"},
      {408, "General"},
      {409, "%s Properties"},
      {412, "Rename"},
      {550, "Ok"},
      {551, "Failed"},
      {552, "Active"},
      {553, "Hold"},
      {554, "Scheduled"},
      {555, "Stopped"},
      {556, "Queued"},
      {557, "Not Scheduled"},
      {560, "Completed"},
      {561, "Failed/will retry"},
  };
  for (const auto& [id, text] : kStrings)
    t.strings.try_emplace(id, text);
}

}  // namespace

// Works on a copy of the table and registers it only when complete. Entries already registered at
// the first call win over those added here; later calls do nothing. Threads arriving during the
// first call wait for it to finish.
void ensureDialogResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    const plat::ui::ResourceTable* existing = plat::ui::resourcesOf("svhub4");
    // Without an earlier table the work starts from an empty one.
    plat::ui::ResourceTable t = existing ? *existing : plat::ui::ResourceTable{};
    addStrings(t);
    t.dialogs.try_emplace(328, jobPage());
    t.dialogs.try_emplace(329, documentPage());
    t.dialogs.try_emplace(330, faxPage());
    t.dialogs.try_emplace(331, folderPage());
    t.dialogs.try_emplace(306, nameEntry());
    t.dialogs.try_emplace(308, newFaxMessage());
    t.dialogs.try_emplace(213, options());
    // The pictures are arguments, so they are drawn even when the table already holds the id and
    // the new one is dropped.
    t.icons.try_emplace(204, faxIcon(false));
    t.icons.try_emplace(225, faxIcon(true));
    t.icons.try_emplace(315, folderIcon(false));
    t.icons.try_emplace(316, folderIcon(true));
    // The ids are not in numeric order: 319, 322, 321 and 320 rise in turn, with 320 the highest,
    // and 323 is the letter halfway down. Code that plays the animation must follow this order.
    static constexpr int kFrameIds[] = {319, 322, 321, 320, 323};
    for (int i = 0; i < 5; ++i)
      t.bitmaps.try_emplace(kFrameIds[i], frame(i));
    plat::ui::registerResources("svhub4", std::move(t));
  });
}

}  // namespace svhub4::surface
