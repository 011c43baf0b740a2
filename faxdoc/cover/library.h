// The library-wide state of svcover: the template index, the cover-sheet settings and the
// sessions, with what the tests need to see of it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fields.h"
#include "template.h"

namespace svcover {

struct TemplateIndexEntry {
  std::string name;  // at most 87 bytes
  std::string path;  // folder + separator + file, at most 259 bytes
  uint32_t columns = 0, rows = 0;
};

struct CoverSettings {
  int32_t enable = 0;
  std::string templateName, senderName, company, faxNumber, phoneNumber;
};

struct AttachedBitmap {
  std::vector<uint8_t> dib;  // packed DIB: header, colour table, pixels
  uint32_t fileLength = 0;
  int32_t perMille = 1000;
  int32_t centreX = 0, centreY = 0;  // 0.1 mm
  int32_t width = 0, height = 0;
  uint32_t rasterOp = 0;
};

struct Session {
  uint32_t owner = 0;
  CoverTemplate tpl;
  Pages pages;
  PartyTexts sender;
  std::vector<PartyTexts> recipients;
  FaxTexts fax;
  std::vector<AttachedBitmap> bitmaps;
};

struct Library {
  std::vector<TemplateIndexEntry> index;
  std::string templateFolder, indexPath;
  CoverSettings settings;
  std::map<uint32_t, std::unique_ptr<Session>> sessions;
  uint32_t currentOwner = 0;
  bool settingsChanged = false;  // set by SetTemplateInfo until the settings are written
};

// The state, made (paths, index and settings read) on first use.
Library& library();
// What unloading the library does: every session destroyed, the settings written when this
// process changed them, the state dropped; the next call starts the library again.
void unloadLibrary();

// Reads the index file into entries (lines in file order, the rules of the index applied).
std::vector<TemplateIndexEntry> readIndex(const std::string& folder, const std::string& indexPath);
// Writes the settings to the registry; false when a key or value cannot be written.
bool writeSettings(const CoverSettings& settings);

// Draws one page of a session; 0 or -1.
int drawPage(Session& s, gdi::Dc& dc, size_t page, int32_t scale, gdi::Point origin);

}  // namespace svcover
