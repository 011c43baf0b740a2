// The component's strings and dialog templates, and the helpers that read them.
#include <cstdio>
#include <mutex>

#include "common.h"
#include "plat/ui.h"

namespace svabook {

// Builds a single table of strings and five dialog templates and registers it under kComponent the
// first time anything here is needed. text() and dialogTemplate() both trigger that registration
// before they look anything up, so callers need no start-up step. format() and messageBox() reach
// the table through text(). An id that is not in the table gives an empty string or a null
// template, not an error.
void registerOwnResources() {
  static std::once_flag once;
  // Threads that arrive while the table is being built wait here until it is registered, so none
  // can look up an id too early. If the lambda throws, the flag stays unset and the next call
  // tries again.
  std::call_once(once, [] {
    using K = plat::ui::ControlKind;
    namespace cf = plat::ui::cf;
    constexpr int kOk = plat::ui::kIdOk, kCancel = plat::ui::kIdCancel;
    plat::ui::ResourceTable t;
    // Not all of these are display text: kShellFolders and kWabFileKey are registry paths and must
    // keep their spelling if the table is translated. kTooMany holds %ld, which format() copies
    // through unchanged, so it needs a printf-style call with a long. kRecipFormat holds exactly
    // the three %s that format() can fill.
    t.strings = {
        {str::kRecipCaption, "Select Recipient from Address Book"},
        {str::kPrimary, "Primary"},
        {str::kPrimaryBusiness, "Primary(Business)"},
        {str::kSecondaryHome, "Secondary(Home)"},
        {str::kOtherFaxNumber, "Other Fax Number"},
        {str::kNoFaxNumber, "No Fax Number"},
        {str::kTooMany, "You have selected too many recipients.\rThe maximum number of recipients is %ld."},
        {str::kColName, "Recipient Name"},
        {str::kColFax, "Fax Number"},
        {str::kColInformation, "Information"},
        {str::kColCompany, "Company"},
        {str::kColDepartment, "Dept./Div."},
        {str::kColPrimaryFax, "Primary Fax"},
        {str::kColBusinessFax, "Business Fax"},
        {str::kColHomeFax, "Home Fax"},
        {str::kInfoPrimary, "[Primary Fax]"},
        {str::kInfoBusiness, "[Primary Fax(Business)]"},
        {str::kInfoHome, "[Secondary Fax(Home)]"},
        {str::kInfoOther, "[Other Fax]"},
        {str::kEndHome, "(Home Fax)"},
        {str::kEndBusiness, "(Business Fax)"},
        {str::kEndOther, "(Other Fax)"},
        {str::kFaxAddrType, "FAX"},
        {str::kRecipFormat, "%s - %s %s"},
        {str::kLineSeparator, "\r\n"},
        {str::kEditorCaption, "Universal Address Book Profile Editor"},
        {str::kNoProperties, "The selected item does not support the \"Properties\" method."},
        {str::kNoBooks, "There are no Address Books available."},
        {str::kDeleteMany, "Are you sure you want to delete the selected entries?"},
        {str::kDeleteOne, "Are you sure you want to delete the selected entry?"},
        {str::kNotAllDeleted, "Not all items were deleted"},
        {str::kNoMemory, "Insufficient Memory"},
        {str::kSmtp, "SMTP"},
        {str::kNoContainerDelete, "The \"Delete\" method does not support Containers."},
        {str::kBookCaption, "Address Book"},
        {str::kBookTitle, "Address Book"},
        {str::kSetupTitle, "Setup Windows Address Book"},
        {str::kShellFolders, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"},
        {str::kAppData, "AppData"},
        {str::kWabFileKey, "Software\\microsoft\\WAB\\WAB4\\Wab File Name"},
        {str::kDefaultUser, "Sorva"},
        {str::kWabExtension, ".wab"},
        {str::kColEmail, "Email Address"},
        {str::kHelpName, "SvFax.hlp"},
    };
    // Each control lists kind, id, text, x, y, width, height and flags. The right margin matches
    // the left one of 7: Cancel starts at 163 and is 50 wide, so it ends at 213 of 220. kGroup
    // sits on the first radio button only, which keeps the two in one group.
    t.dialogs[kSetupDialog] = plat::ui::DialogTemplate{
        "Setup Windows Address Book",
        220,
        96,
        "MS Sans Serif",
        8,
        {{K::kRadioButton, kSetupCreateNew, "Create new Windows Address Book file for Sorvana.", 7, 7, 206, 10,
          cf::kGroup},
         {K::kRadioButton, kSetupSelectExisting, "Select existing Windows Address Book file.", 7, 21, 206, 10, 0},
         {K::kComboBox, kSetupList, "", 18, 35, 195, 60, 0},
         {K::kButton, kOk, "OK", 108, 75, 50, 14, cf::kDefault},
         {K::kButton, kCancel, "Cancel", 163, 75, 50, 14, 0}}};
    // Add, Remove and OK start disabled, so the code that runs the dialog has to enable them.
    // Controls with id -1 are fixed labels and a rule one unit high that cannot be told apart by
    // id. The caption is a separate literal from kRecipCaption, so a change of wording has to be
    // made in both.
    t.dialogs[kRecipDialog] = plat::ui::DialogTemplate{
        "Select Recipient from Address Book",
        400,
        300,
        "MS Sans Serif",
        8,
        {{K::kStatic, -1, "Address &Books:", 7, 5, 118, 9, 0},
         {K::kStatic, -1, "&Search by Recipient:", 130, 5, 100, 9, 0},
         {K::kEdit, kSearchEdit, "", 230, 3, 163, 12, 0},
         {K::kTreeView, kTree, "", 7, 17, 118, 118, 0},
         {K::kListView, kList, "", 130, 17, 263, 118, 0},
         {K::kEdit, kInfoBox, "", 7, 140, 386, 40, cf::kReadOnly},
         {K::kButton, kAddButton, "Add to Recipient &List", 150, 185, 100, 14, cf::kDisabled},
         {K::kStatic, kRecipLabel, "Re&cipient List:", 7, 204, 60, 9, 0},
         {K::kStatic, kRecipCount, "", 70, 204, 30, 9, 0},
         {K::kListBox, kRecipList, "", 7, 215, 386, 58, 0},
         {K::kStatic, -1, "", 7, 276, 386, 1, 0},
         {K::kButton, kRemoveButton, "&Remove from Recipient List", 7, 281, 110, 14, cf::kDisabled},
         {K::kButton, kOk, "OK", 288, 281, 50, 14, cf::kDefault | cf::kDisabled},
         {K::kButton, kCancel, "Cancel", 343, 281, 50, 14, 0}}};
    // The prompt says "three", so adding or removing a radio button means changing that text too.
    t.dialogs[kFaxChoiceDialog] = plat::ui::DialogTemplate{
        "Select Recipient Fax Number",
        220,
        92,
        "MS Sans Serif",
        8,
        {{K::kStatic, -1,
          "The recipient has more than one registered Fax number.\nSelect one of the following three to the "
          "recipient list.",
          7, 7, 206, 20, 0},
         {K::kRadioButton, kChoiceBoth, "Bo&th", 20, 32, 100, 10, cf::kGroup},
         {K::kRadioButton, kChoiceBusiness, "&Business", 20, 45, 100, 10, 0},
         {K::kRadioButton, kChoiceHome, "&Home", 20, 58, 100, 10, 0},
         {K::kButton, kOk, "OK", 108, 73, 50, 14, cf::kDefault},
         {K::kButton, kCancel, "Cancel", 163, 73, 50, 14, 0}}};
    // The search box, tree and list use the same ids as in kRecipDialog, so code that finds them
    // by id can serve both dialogs. Close carries the OK id and no control has the Cancel id.
    // Unlike the rule in kRecipDialog, the two lines here have ids of their own.
    t.dialogs[kBookDialog] =
        plat::ui::DialogTemplate{"Address Book",
                                 400,
                                 250,
                                 "MS Sans Serif",
                                 8,
                                 {{K::kStatic, -1, "&Type name or select from list:", 7, 5, 150, 9, 0},
                                  {K::kEdit, kSearchEdit, "", 7, 15, 150, 12, 0},
                                  {K::kStatic, kUpperLine, "", 7, 31, 386, 1, 0},
                                  {K::kTreeView, kTree, "", 7, 36, 118, 180, 0},
                                  {K::kListView, kList, "", 130, 36, 263, 180, 0},
                                  {K::kStatic, kLowerLine, "", 7, 222, 386, 1, 0},
                                  {K::kButton, kNewButton, "&New", 7, 229, 50, 14, 0},
                                  {K::kButton, kPropertiesButton, "P&roperties", 120, 229, 50, 14, cf::kDisabled},
                                  {K::kButton, kOk, "&Close", 230, 229, 50, 14, cf::kDefault},
                                  {K::kButton, kDeleteButton, "D&elete", 343, 229, 50, 14, cf::kDisabled}}};
    t.dialogs[kNewEntryDialog] = plat::ui::DialogTemplate{"New Entry",
                                                          200,
                                                          70,
                                                          "MS Sans Serif",
                                                          8,
                                                          {{K::kGroupBox, -1, "Create entry", 7, 4, 186, 38, 0},
                                                           {K::kStatic, -1, "&In the", 14, 20, 30, 9, 0},
                                                           {K::kComboBox, kNewEntryList, "", 46, 18, 140, 80, 0},
                                                           {K::kButton, kOk, "OK", 88, 50, 50, 14, cf::kDefault},
                                                           {K::kButton, kCancel, "Cancel", 143, 50, 50, 14, 0}}};
    // This comes last because the table is moved from; anything added to t afterwards would not
    // reach the registered copy.
    plat::ui::registerResources(kComponent, std::move(t));
  });
}

// Returns a string of its own, empty for an unknown id, so a caller cannot tell a missing string
// from an empty one.
std::string text(int id) {
  registerOwnResources();
  return plat::ui::loadString(kComponent, id).value_or("");
}

// Fills each %s in turn by plain copying, so a percent sign inside an argument is never read as a
// format. With kRecipFormat and the arguments "A", "555" and null, the result is "A - 555 " with a
// trailing space.
std::string format(int id, const char* a, const char* b, const char* c) {
  const std::string pattern = text(id);
  // The patterns are the component's own, with at most three %s.
  std::string out;
  // Null becomes an empty string here because appending a null pointer to a std::string is
  // undefined.
  const char* args[] = {a ? a : "", b ? b : "", c ? c : ""};
  int next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The length test keeps a lone % at the end from reading past the pattern. A fourth %s, or any
    // other sequence such as %ld, falls through and is copied as it stands.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && next < 3) {
      out += args[next++];
      // Steps over the 's'; the loop's own increment then moves past the pair.
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The result points into the registered table, so the caller must not free it and must check for
// null.
const plat::ui::DialogTemplate* dialogTemplate(int id) {
  registerOwnResources();
  const plat::ui::ResourceTable* t = plat::ui::resourcesOf(kComponent);
  if (!t)
    return nullptr;
  auto it = t->dialogs.find(id);
  return it == t->dialogs.end() ? nullptr : &it->second;
}

// The two temporary strings last until the whole call expression ends, so both c_str() pointers
// stay valid while the box is open.
int messageBox(plat::HWND owner, int textId, int captionId, uint32_t style) {
  return plat::MessageBox(owner, text(textId).c_str(), text(captionId).c_str(), style);
}

}  // namespace svabook
