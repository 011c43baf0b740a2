// The toolbar's small dialogs: the modeless progress dialog of a scan with its 272-byte progress
// record, the about box with the program's file version, and the Explorer-style file dialog of
// the settings pages; and the hooks that open the settings windows from the toolbar.
//
// ScanProgressRecord (lParam of message 1225, a movable global block of 272 bytes, little-endian):
//
// | offset | size | field                       |
// |--------|------|-----------------------------|
// | 0      | 260  | file name, zero-terminated  |
// | 260    | 4    | status (the scan job: 0)    |
// | 264    | 4    | reserved, 0                 |
// | 268    | 4    | pages done                  |
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "plat/global_memory.h"
#include "plat/mfc.h"
#include "settings.h"

namespace scanbar {

using plat::BOOL;
using plat::HWND;
using plat::LPARAM;
using plat::UINT;
using plat::WPARAM;

class ToolbarApp;
struct SheetEnvironment;

struct ScanProgressRecord {
  static constexpr size_t kSize = 272;
  std::string fileName;
  uint32_t status = 0, reserved = 0, pagesDone = 0;

  // Nothing for fewer than 272 bytes or a name without its terminator.
  static std::optional<ScanProgressRecord> read(std::span<const uint8_t> bytes);
  void write(std::span<uint8_t, kSize> bytes) const;
};

class ProgressDialog : public plat::mfc::CDialog {
 public:
  static constexpr uint32_t kCancelled = 0x1, kSecondButton = 0x2;
  static constexpr int kTemplate = 206;

  explicit ProgressDialog(ToolbarApp& app);
  ~ProgressDialog() override;
  // Modeless, owned by the main window.
  bool Create();
  BOOL DestroyWindow() override;
  // The progress dialog whose window this is (the main frame forwards message 1225 to it); null
  // when none.
  static ProgressDialog* fromHandle(HWND hwnd);
  BOOL OnInitDialog() override;
  void OnCancel() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  // Message 1225: the record (freed here) shown; the flags answered.
  uint32_t OnProgress(plat::HGLOBAL record);
  // The destination's summary.
  void Fill(int command, const DestinationBlock& block);

  uint32_t flags = 0;
  int command = 0;
  const DestinationBlock* destination = nullptr;

 private:
  ToolbarApp& m_app;
};

// The file version text of a module ("\StringFileInfo\<locale><code page>\FileVersion", else
// the U.S. English one); nothing without a version resource or value.
std::optional<std::string> fileVersionText(const std::string& modulePath);

class AboutDialog : public plat::mfc::CDialog {
 public:
  explicit AboutDialog(std::string modulePath);
  BOOL OnInitDialog() override;
  std::string modulePath;
};

// The about command: the main window up, an open about box to the front, else a new one for the
// program's module.
void ShowAbout(ToolbarApp& app, const std::string& modulePath);

// The file dialog of the settings pages: always in the Explorer style.
inline constexpr uint32_t OFN_EXPLORER = 0x80000, OFN_FILEMUSTEXIST = 0x1000, OFN_PATHMUSTEXIST = 0x800,
                          OFN_HIDEREADONLY = 0x4, OFN_OVERWRITEPROMPT = 0x2;
class CSFileDialog {
 public:
  CSFileDialog(bool open, const char* defaultExtension, const char* fileName, uint32_t flags, const char* filter,
               HWND parent);
  intptr_t DoModal();
  std::string GetPathName() const { return m_path; }

  uint32_t flags = 0;
  std::string title, initialDir, member;

 private:
  bool m_open;
  std::string m_extension, m_fileName, m_filter, m_path;
  HWND m_parent;
};

// The toolbar's hooks for the settings sheet and the about box, with the machine's answers.
void InstallSettingsWindows(ToolbarApp& app);
void InstallSettingsWindows(ToolbarApp& app, const SheetEnvironment& environment);

}  // namespace scanbar
