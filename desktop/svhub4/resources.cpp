// The extension's string table, registered when the library is loaded, and the message boxes
// whose captions carry a name.
#include <cstdio>

#include "helpers.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "surface_objects.h"

namespace svhub4::surface {
namespace {

struct Resources {
  Resources() {
    plat::ui::ResourceTable t;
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
    };
    plat::ui::registerResources("svhub4", std::move(t));
  }
} g_resources;

}  // namespace

std::string formatted(int id, const std::string& argument) {
  const std::string format = LoadModelString(id);
  std::string out;
  const size_t at = format.find("%s");
  if (at == std::string::npos)
    return format;
  return format.substr(0, at) + argument + format.substr(at + 2);
}

int boxWithNamedCaption(plat::HWND owner, const std::string& text, int captionId, const std::string& name,
                        uint32_t style) {
  return plat::MessageBox(owner, text.c_str(), formatted(captionId, name).c_str(), style);
}

}  // namespace svhub4::surface
