// The extension's string table, registered when the library is loaded, and the message boxes
// whose captions carry a name.
#include <cstdio>

#include "helpers.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "surface_objects.h"

namespace svhub4::surface {
namespace {

// Supplies the extension's texts by number and builds texts that carry a name. The constructor of
// the global g_resources fills the table and registers it as "svhub4" during static
// initialisation, with no explicit call. Later lookups go through LoadModelString; formatted()
// puts a name into the text found, and boxWithNamedCaption() uses the result as a caption.
struct Resources {
  Resources() {
    plat::ui::ResourceTable t;
    // The numbers are the contract with the callers, and an ampersand marks the access key of the
    // letter after it. Text 407 is also what updateViews searches for as a window title, so it has
    // to match the caption of the new-fax notice.
    t.strings = {
        {20, "&Open"},
        {22, "&Print"},
        {24, "S&top"},
        {25, "Re&send..."},
        {29, "P&roperties..."},
        {31, "&Delete"},
        {38, "&Explore"},
        {39, "&Large Icon"},
        {40, "&Small Icon"},
        {41, "&Details"},
        {42, "&Open"},
        {44, "&Copy"},
        {47, "Re&name"},
        {226, "Item already exists : %s. Please specify original name."},
        {230,
         "Do you want to delete all selected item(s)?\n(This operation permanently deletes the selected item(s).)"},
        {232, "This item can't rename because protected."},
        {243, "The filename is invalid."},
        {402, "Error"},
        {405, "Fail to Rename : %s"},
        {407, "New Fax Received"},
        {409, "%s Properties"},
        {412, "Rename"},
        {413, "Delete"},
        // The view's columns, commands, menus and messages.
        {10, "&Sorvana"},
        {12, "Svfolder.chm"},
        {26, "Fax &Log..."},
        {27, "Address &Book..."},
        {28, "De&vice Setup/Speed Dial"},
        {32, "(none)"},
        {33, "Opt&ions..."},
        {34, "Auto For&ward..."},
        {35, "&About Sorvana"},
        {36, "Send &Quick Fax"},
        {48, "Select &All"},
        {49, "&Invert Selection"},
        {50, "Sorvana &Help"},
        {100, "Name"},
        {101, "Size"},
        {102, "Type"},
        {103, "Modified"},
        {110, "Status"},
        {111, "Connection TEL"},
        {115, "Pages"},
        {117, "Date & Time"},
        {118, "Duration"},
        {139, "Create List Fail"},
        {222, "%d object(s) selected"},
        {223, "%d object(s)"},
        {225, "Please enter new &name."},
        {231, "Document have no name in the database."},
        {238, "Internal control error : ImageListControl"},
        {239, "Fail to load dll : %s"},
        {240, "Internal process error"},
        {241, "There is no image to display."},
        {247,
         "If you change a filename extension, the file may become unusable.\n\nAre you sure you want to change it?"},
        {251, "Fail to display the list because Sorvana Database may be busy.\nPlease try to press F5 key later."},
        {410, "Fail to create image"},
        {550, "Ok"},
        {551, "Failed"},
        {552, "Active"},
        {553, "Hold"},
        {554, "Scheduled"},
        {555, "Stopped"},
        {556, "Queued"},
        {557, "Not Scheduled"},
        {559, "Now Sending"},
        {560, "Completed"},
        {561, "Failed/will retry"},
    };
    plat::ui::registerResources("svhub4", std::move(t));
  }
} g_resources;

}  // namespace

// Replaces the first %s only: text 409 with the name Report gives "Report Properties". The name is
// joined in as plain text, so a percent sign in it has no effect. The %d texts are not filled in
// here.
std::string formatted(int id, const std::string& argument) {
  const std::string format = LoadModelString(id);
  std::string out;
  const size_t at = format.find("%s");
  // A text without the placeholder comes back unchanged and the argument is dropped.
  if (at == std::string::npos)
    return format;
  // The 2 skips the two characters of the placeholder.
  return format.substr(0, at) + argument + format.substr(at + 2);
}

int boxWithNamedCaption(plat::HWND owner, const std::string& text, int captionId, const std::string& name,
                        uint32_t style) {
  // The temporary caption string lives until the end of this full expression, so its c_str() stays
  // valid throughout the call.
  return plat::MessageBox(owner, text.c_str(), formatted(captionId, name).c_str(), style);
}

}  // namespace svhub4::surface
