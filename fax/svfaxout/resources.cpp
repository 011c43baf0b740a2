// The library's strings and dialogs.
#include "resources.h"

#include <mutex>

#include "plat/gdi.h"
#include "plat/ui_model.h"

namespace svfaxout {

namespace {

using plat::ui::ControlKind;
using plat::ui::ControlTemplate;
using plat::ui::DialogTemplate;
namespace cf = plat::ui::cf;

// Holds the strings, dialogs, menu and pictures of the library as code and registers them as one
// table under one component. The dialogs are plain templates, and the pictures are painted into
// bitmaps by small functions built on box. registerResources fills the table a single time, and
// loadText calls it before each lookup, so reading a text needs no set-up first. The pictures for
// the list rows stay outside the table and are handed out by recipientRowPictures.
DialogTemplate recipientPage() {
  using K = ControlKind;
  // The four numbers after a control's text are left, top, width and height: the name field stands
  // at 60, 16 and measures 124 by 12. Only the first of the two radio buttons has kGroup, which
  // puts both in one group. The sub-address button starts hidden and disabled.
  return DialogTemplate{"Send FAX",
                        280,
                        200,
                        "MS Sans Serif",
                        8,
                        {{K::kGroupBox, 1044, "Recipient", 7, 4, 266, 96, 0},
                         {K::kStatic, 1040, "&Name:", 14, 18, 44, 8, 0},
                         {K::kEdit, kIdName, "", 60, 16, 124, 12, 0},
                         {K::kStatic, 1041, "&Company:", 14, 33, 44, 8, 0},
                         {K::kEdit, kIdCompany, "", 60, 31, 124, 12, 0},
                         {K::kStatic, 1042, "Fa&x:", 14, 48, 44, 8, 0},
                         {K::kEdit, kIdFax, "", 60, 46, 124, 12, 0},
                         {K::kStatic, 1036, "E-&mail:", 14, 63, 44, 8, 0},
                         {K::kEdit, kIdEmail, "", 60, 61, 124, 12, 0},
                         {K::kStatic, 1037, "Send as:", 14, 80, 44, 8, 0},
                         {K::kRadioButton, kIdAsFax, "&Fax", 60, 79, 40, 10, cf::kGroup},
                         {K::kRadioButton, kIdAsEmail, "E-mai&l", 104, 79, 44, 10, 0},
                         {K::kButton, kIdSubAddress, "&Sub Address...", 190, 46, 76, 14, cf::kHidden | cf::kDisabled},
                         {K::kButton, kIdAdd, "&Add to Recipient List", 190, 16, 76, 14, 0},
                         {K::kButton, kIdAddToBook, "Add to Address &Book...", 190, 33, 76, 14, 0},
                         {K::kGroupBox, 1045, "Recipient List", 7, 104, 266, 92, 0},
                         {K::kListView, kIdList, "", 14, 116, 170, 74, 0},
                         {K::kButton, kIdShowBook, "&Display Address Book...", 190, 116, 76, 14, 0},
                         {K::kButton, kIdRemove, "Remo&ve from Recipient List", 190, 134, 76, 14, 0}}};
}

// Each label comes right before the field it names, as in Windows dialogs the key marked with & in
// a label moves to the next control that can take the focus. The memo hint may stand between label
// and field because it is static text as well.
DialogTemplate coverPage() {
  using K = ControlKind;
  return DialogTemplate{"Cover Sheet",
                        280,
                        200,
                        "MS Sans Serif",
                        8,
                        {{K::kRadioButton, kIdNoCover, "&None, do not use a cover sheet.", 10, 6, 170, 10, cf::kGroup},
                         {K::kRadioButton, kIdUseCover, "&Use this cover sheet for all my faxes.", 10, 19, 170, 10, 0},
                         {K::kComboBox, kIdTemplates, "", 22, 32, 150, 80, 0},
                         {K::kBitmap, kIdThumbnail, "", 192, 6, 78, 100, 0},
                         {K::kButton, kIdPreview, "&Preview...", 192, 110, 78, 14, 0},
                         {K::kStatic, 1010, "Sender n&ame:", 10, 52, 56, 8, 0},
                         {K::kEdit, kIdSenderName, "", 70, 50, 112, 12, 0},
                         {K::kStatic, 1011, "C&ompany:", 10, 66, 56, 8, 0},
                         {K::kEdit, kIdSenderCompany, "", 70, 64, 112, 12, 0},
                         {K::kStatic, 1012, "&Fax number:", 10, 80, 56, 8, 0},
                         {K::kEdit, kIdSenderFax, "", 70, 78, 112, 12, 0},
                         {K::kStatic, 1013, "P&hone number:", 10, 94, 56, 8, 0},
                         {K::kEdit, kIdSenderPhone, "", 70, 92, 112, 12, 0},
                         {K::kStatic, 1014, "&Memo:", 10, 112, 56, 8, 0},
                         {K::kStatic, kIdMemoLabel, "Press Ctrl+Enter to add a line.", 70, 112, 112, 8, 0},
                         {K::kEdit, kIdMemo, "", 10, 126, 260, 68, 0}}};
}

// The labels share the id -1, since nothing has to address them. Both fields are date-time
// controls, and kTimeFormat makes the second one show a time.
DialogTemplate sendLater() {
  using K = ControlKind;
  return DialogTemplate{"Send Later",
                        170,
                        66,
                        "MS Sans Serif",
                        8,
                        {{K::kStatic, -1, "&Date:", 8, 10, 30, 8, 0},
                         {K::kDateTime, kIdDate, "", 42, 8, 70, 12, 0},
                         {K::kStatic, -1, "&Time:", 8, 28, 30, 8, 0},
                         {K::kDateTime, kIdTime, "", 42, 26, 70, 12, cf::kTimeFormat},
                         {K::kButton, plat::ui::kIdOk, "OK", 60, 46, 50, 14, cf::kDefault},
                         {K::kButton, plat::ui::kIdCancel, "Cancel", 114, 46, 50, 14, 0}}};
}

// The picture control names its bitmap by number written as text, starting with the first wait
// frame; the other frames have the numbers that follow.
DialogTemplate waitWindow() {
  using K = ControlKind;
  return DialogTemplate{"Sorvana Send Fax",
                        180,
                        40,
                        "MS Sans Serif",
                        8,
                        {{K::kBitmap, kIdWaitPicture, std::to_string(kBitmapWaitFirst), 8, 8, 21, 20, 0},
                         {K::kStatic, kIdWaitText, "", 36, 14, 136, 16, 0}}};
}

// The list's pictures, 16 pixels a side on the window's colour: an envelope (e-mail), a fax
// machine with its paper (fax), a head and shoulders (the recipient).
using plat::gdi::Bitmap;
using plat::gdi::COLORREF;
using plat::gdi::rgb;

// The height is fixed at 16 and only the width varies. The background is the window colour at the
// time of drawing, which the finished picture keeps.
Bitmap blank(int32_t width) {
  Bitmap b = std::move(*Bitmap::create(width, 16, 24));
  const COLORREF window = plat::ui::getSysColor(plat::ui::sys_color::kWindow);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < width; ++x)
      b.setValue(x, y, b.valueOf(window));
  return b;
}

// Right and bottom are exclusive: 1, 3, 15, 13 fills columns 1 to 14 and rows 3 to 12. x0 shifts
// the box sideways only, which lets one drawing serve both a single picture and a place within a
// row. The function does no clipping, so callers keep their boxes inside the bitmap.
void box(Bitmap& b, int32_t x0, int32_t left, int32_t top, int32_t right, int32_t bottom, COLORREF c) {
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = left; x < right; ++x)
      b.setValue(x0 + x, y, b.valueOf(c));
}

void drawEmail(Bitmap& b, int32_t x0) {
  box(b, x0, 1, 3, 15, 13, rgb(0, 0, 0));
  // One pixel smaller on each side than the black box before it, which leaves a black outline.
  box(b, x0, 2, 4, 14, 12, rgb(255, 255, 224));
  // Two diagonals run inwards from the top corners, from 2, 4 to 7, 9 and from 13, 4 to 8, 9, and
  // meet in the middle.
  for (int32_t k = 0; k < 6; ++k) {  // the flap
    b.setValue(x0 + 2 + k, 4 + k, b.valueOf(rgb(0, 0, 0)));
    b.setValue(x0 + 13 - k, 4 + k, b.valueOf(rgb(0, 0, 0)));
  }
}

void drawFax(Bitmap& b, int32_t x0) {
  box(b, x0, 4, 1, 12, 7, rgb(255, 255, 255));  // the paper
  // Painted after the paper, so that it covers the paper's top row as a black edge; later boxes
  // overwrite earlier ones in all these drawings.
  box(b, x0, 4, 1, 12, 2, rgb(0, 0, 0));
  box(b, x0, 1, 7, 15, 15, rgb(64, 64, 64));  // the machine
  box(b, x0, 3, 9, 9, 11, rgb(0, 160, 0));    // its display
  box(b, x0, 10, 9, 13, 13, rgb(192, 192, 192));
}

void drawRecipient(Bitmap& b, int32_t x0) {
  box(b, x0, 5, 1, 11, 7, rgb(224, 176, 128));  // the head
  box(b, x0, 2, 8, 14, 15, rgb(0, 64, 160));    // the shoulders
  box(b, x0, 7, 8, 9, 12, rgb(255, 255, 255));  // the collar
}

std::shared_ptr<const Bitmap> picture(void (*draw)(Bitmap&, int32_t)) {
  Bitmap b = blank(16);
  draw(b, 0);
  return std::make_shared<const Bitmap>(std::move(b));
}

// A row of the list: its mark at 2 pixels and the recipient at 22 from its left edge.
std::shared_ptr<const Bitmap> row(void (*mark)(Bitmap&, int32_t)) {
  // 38 is the recipient's offset of 22 plus its 16 pixels; the mark fills 2 to 17, which leaves a
  // gap of four.
  Bitmap b = blank(38);
  mark(b, 2);
  drawRecipient(b, 22);
  return std::make_shared<const Bitmap>(std::move(b));
}

// A frame of the wait window's turn: a page going into the fax machine, further in each frame,
// and the machine's light moving along its front.
std::shared_ptr<const Bitmap> waitFrame(int frame) {
  Bitmap b = std::move(*Bitmap::create(32, 32, 24));
  const COLORREF face = plat::ui::getSysColor(plat::ui::sys_color::kBtnFace);
  box(b, 0, 0, 0, 32, 32, face);
  // The bottom edge stays at 16, where the machine begins, so the page gets shorter: its top is at
  // 2 in frame 0 and at 11 in frame 3.
  const int32_t top = 2 + 3 * frame;  // the page's top edge sinks into the machine
  box(b, 0, 9, top, 23, 16, rgb(0, 0, 0));
  box(b, 0, 10, top + 1, 22, 16, rgb(255, 255, 255));
  // The lines sink with the page and stop above its bottom edge: frame 0 has four, at 5, 8, 11 and
  // 14, and frame 3 only the one at 14.
  for (int32_t y = top + 3; y < 15; y += 3)  // its lines of text
    box(b, 0, 12, y, 20, y + 1, rgb(128, 128, 128));
  box(b, 0, 2, 16, 30, 29, rgb(64, 64, 64));  // the machine
  box(b, 0, 4, 18, 14, 22, rgb(0, 160, 0));   // its display
  // The light covers columns 5 to 7 in frame 0 and 25 to 27 in frame 4. Frame 5 would start at 30,
  // beyond the machine's front, and run past the 32 columns, so more frames need a smaller step.
  box(b, 0, 5 + 5 * frame, 25, 8 + 5 * frame, 27, rgb(255, 200, 0));
  return std::make_shared<const Bitmap>(std::move(b));
}

plat::ui::MenuItem item(int id, const char* text) {
  plat::ui::MenuItem m;
  m.id = id;
  m.text = text;
  return m;
}

}  // namespace

std::vector<std::shared_ptr<const plat::gdi::Bitmap>> recipientRowPictures() {
  // Painted at the first call and kept: the fax row has index 0, the e-mail row index 1. Callers
  // get a copy of the vector that shares the same bitmaps.
  static const std::vector<std::shared_ptr<const plat::gdi::Bitmap>> rows{row(drawFax), row(drawEmail)};
  return rows;
}

void registerResources() {
  static std::once_flag once;
  // Concurrent first callers wait until the table is registered, and later calls do nothing. If
  // the work throws, the next call tries again.
  std::call_once(once, [] {
    plat::ui::ResourceTable t;
    // Texts with %d are formats: the memo text takes columns and then rows, the recipient limit
    // one number, so a changed wording must keep the places and their order.
    t.strings = {
        {kStringSendFax, "Send Fax"},
        {kStringSendNow, "Send Now"},
        {kStringSendLater, "  Send Later... "},
        {kStringHold, "Hold"},
        {kStringCancel, "Cancel"},
        {kStringHelp, "Help"},
        {kStringCaption, "Sorvana Send Fax"},
        {kStringProcessing, "Processing the fax, please wait. "},
        {kStringEarlier, "The date/time you selected is earlier than the current date/time. Please reselect."},
        {kStringNoMemory,
         "Error allocating memory. Please close one or more of your Windows applications and try again."},
        {kStringProcessingError, "Error processing document. Could not send this fax."},
        {kStringDeliveryError, "Could not deliver fax to one or more of the recipients."},
        {kStringCoverError, "Error generating cover sheet. Could not send this fax."},
        {kStringCoverDiskSpace, "Not enough disk space to generate cover sheet. Could not send this fax."},
        {kStringMemoTooLong,
         "The text displayed in the memo area of your cover sheet has exceeded the maximum number of characters "
         "allowed (%d columns X %d rows).\nPlease adjust the memo area and resend the fax."},
        {kStringRecipientLimit, "Could not add to recipient list.\nThe limit number you can enter is %d recipients."},
        {kStringNoMail, "The mail interface is not available.\nYou may need to re-install your e-mail system."}};
    t.dialogs[kDialogRecipient] = recipientPage();
    t.dialogs[kDialogCover] = coverPage();
    t.dialogs[kDialogSendLater] = sendLater();
    t.dialogs[kDialogWait] = waitWindow();
    // The menu has a single top entry, and the two choices hang below it as its items.
    plat::ui::MenuItem sendAs;
    sendAs.text = "SendAs";
    sendAs.items = {item(kIdMenuFax, "&Fax"), item(kIdMenuEmail, "&Email")};
    t.menus[kMenuSendAs] = {sendAs};
    t.bitmaps[kBitmapRecipient] = picture(drawRecipient);
    t.bitmaps[kBitmapEmail] = picture(drawEmail);
    t.bitmaps[kBitmapFax] = picture(drawFax);
    // The frames take consecutive numbers from kBitmapWaitFirst, so no other bitmap may use a
    // number in that range.
    for (int frame = 0; frame < kWaitFrames; ++frame)
      t.bitmaps[kBitmapWaitFirst + frame] = waitFrame(frame);
    // The table is moved away here, so entries have to be added before this call.
    plat::ui::registerResources(kComponent, std::move(t));
  });
}

std::string loadText(int id) {
  registerResources();
  // An id without a string gives an empty text rather than an error.
  return plat::ui::loadString(kComponent, id).value_or("");
}

}  // namespace svfaxout
