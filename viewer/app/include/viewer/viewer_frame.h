// The viewer's top-level window, `Viewer`: the menu bar (menu 20155), accelerator table 211, the
// customisable toolbar in a rebar, the status bar with its owner-drawn progress part, the image
// view in its host window and the Pages bar; its command table; the view sequence it shows, the
// zoom and fit modes, read-ahead in idle time, the window placement; the command states, the
// title and the status texts. Each frame lives on its own thread and is used only there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "viewer/custom_toolbar.h"
#include "viewer/image_host.h"
#include "viewer/multi_page_view.h"
#include "viewer/view_sequence.h"
#include "viewer/viewer_options.h"

namespace viewer {

inline constexpr const char* kViewerFrameClass = "SvViewerFrame";
// Messages of the frame: the options copy (lParam a ViewerOptions*), the page count for the Pages
// bar (wParam), and the file-list hand-over of a command line or a DDE open (lParam an
// OpenRequest*; the answer 1 when an image is shown).
inline constexpr plat::UINT kFrameDecodeEnded = plat::wm::kUser + 2, kFrameCopyOptions = plat::wm::kUser + 3,
                            kFramePageCount = plat::wm::kUser + 4, kFrameOpenFiles = plat::wm::kUser + 5,
                            kFrameShowEmpty = plat::wm::kUser + 6;
struct OpenRequest {
  std::vector<std::string> names;
  size_t start = 0;
  Placement placement = Placement::Replace;
  uint32_t flags = 0;
};

// What a command's button and menu entry show.
struct CommandState {
  bool enabled = false;
  bool checked = false;
  bool hidden = false;
  bool operator==(const CommandState&) const = default;
};

class Viewer : public ImageViewFrame {
 public:
  Viewer(PlugInManager& plugins, ViewerOptions& options);
  ~Viewer() override;
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // Makes the frame window (hidden until its first image or its empty placement).
  bool Create();
  plat::HWND hwnd() const { return m_hwnd; }

  // ---- the view sequence ----
  bool ViewerOpenFiles(std::span<const std::string> names, size_t start, Placement placement, uint32_t flags);
  bool ShowImageAt(int32_t index);
  void NextImage();
  void PreviousImage();
  void FirstImage();
  void LastImage();
  void GoToPage(int32_t page);
  void RemoveCurrent(bool resetWhenEmpty);
  void RemoveAll();
  void Reload(bool refit);
  void ZoomIn();
  void ZoomOut();
  void SetFitMode(FitMode mode);
  void ApplyFit();
  void ToggleLock();
  void SetFullScreen(bool on);
  void ShowEmpty();
  plat::gdi::Size AvailableArea(bool forAutoSize) const;
  void AutoSizeWindow();
  // One idle step of the frame's thread (read-ahead, smooth scrolling); whether more is wanted.
  bool IdleStep();
  Image* CurrentImage();

  // ---- states, title, status ----
  void RefreshCommandStates();
  void UpdateStatusTexts();
  void UpdateTitle();
  CommandState StateOf(int command) const;
  std::vector<std::string> StatusTexts() const;

  // ---- what the tests and the app look at ----
  const ViewSequence& sequence() const { return m_seq; }
  VImageView* view() const { return m_host ? m_host->view() : nullptr; }
  double zoom() const;
  FitMode fitMode() const { return m_fit; }
  bool locked() const { return m_lock; }
  Image* readAhead() const { return m_readAhead; }
  int32_t previousIndex() const { return m_previous; }
  const std::string& deleteOnClose() const { return m_deleteOnClose; }
  CustomToolBar& toolbar() { return m_toolbar; }
  MultiPageView& pagesBar() { return m_pages; }
  plat::HWND statusBar() const { return m_status; }
  plat::HWND rebar() const { return m_rebar; }
  bool fullScreen() const { return m_fullScreen; }
  ViewerOptions& options() { return m_options; }
  // The options sheet's result of the last Options command.
  int lastSheetResult() const { return m_sheetResult; }
  // The effect of the last drag of the image out of the view.
  uint32_t lastDropEffect() const { return m_lastDropEffect; }

  plat::LRESULT WindowProc(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam);
  // Keys through accelerator table 211 while the frame is visible.
  bool PreTranslateMessage(const plat::MSG& msg);
  void attachWindow(plat::HWND hwnd) { m_hwnd = hwnd; }

  // ImageViewFrame.
  plat::HWND frameWindow() const override { return m_hwnd; }
  void ToggleFullScreen() override;
  void ShowContextMenu(plat::gdi::Point screen) override;
  void StartDragOut() override;
  void RefreshProgressPane() override;
  bool ZoomToRectArmed() const override { return m_zoomRectArmed; }
  void ZoomToSelection() override {}
  bool HasCaption() const override { return !m_fullScreen; }
  bool HasFocus() const override;
  bool BlankCursor() const override { return m_options.BlankCursor != 0; }
  Image* BackgroundPicture() override { return m_background.get(); }
  plat::gdi::COLORREF BackgroundColor() const override { return m_options.ViewerBGColor; }
  bool TopDownBitmaps() const override { return m_options.TopDownBitmaps != 0; }
  bool DisableAnimation() const override { return m_options.DisableAnim != 0; }

 private:
  bool onCreate();
  void onCommand(int id);
  void onDestroy();
  void onSize();
  void onKeyDown(uint32_t key);
  // The scrolling flag an arrow key holds (with NumPad::Arrows, its number pad key too); null for
  // another key.
  enum class NumPad { Ignored, Arrows };
  bool* scrollFlag(uint32_t key, NumPad numPad);
  // The bar's option switched, the bar shown or hidden as it now says.
  void toggleBar(uint8_t& option, bool& shown);
  void onWheel(int delta, bool ctrl, bool shift);
  plat::LRESULT onNotify(plat::LPARAM lParam);
  void onDrawItem(const plat::ui::DrawItem& item);
  void onPageCount(int32_t pages);
  void onDecodeEnded();
  void copyOptions(const ViewerOptions& options);
  void optionsCommand();
  void openCommand();
  void copyCommand();
  void wallpaperCommand(int id);
  // Printing, the properties sheet, the photo editors and the associations (frame_service.cpp);
  // whether the command was one of them.
  bool serviceCommand(int id);
  void editorsDropDown();
  void layout();
  void pruneMenus();
  void moveTo(int32_t index);
  void chooseReadAhead();
  void startReadAhead();
  void dropView();
  void resetSequence();
  void changePage(int32_t page);
  void afterZoom();
  void setZoom(double zoom);
  void exitWindow();
  void deleteCurrent();
  void showBars();
  bool hasImage() const;
  int32_t pageCount() const;
  std::string text(int id) const;

  PlugInManager& m_plugins;
  ViewerOptions& m_options;
  plat::HWND m_hwnd = 0, m_status = 0, m_rebar = 0;
  std::vector<plat::ui::Accelerator> m_accelerators;
  plat::ui::Menu m_menu;
  CustomToolBar m_toolbar;
  std::unique_ptr<CWndImageView> m_host;
  MultiPageView m_pages;
  bool m_pagesShown = false;
  std::unique_ptr<Image> m_background;
  ViewSequence m_seq;
  int32_t m_previous = -1;
  int m_direction = 0;
  bool m_hasPrevious = false, m_hasNext = false;
  Image* m_readAhead = nullptr;
  bool m_readAheadWaiting = false;
  int32_t m_rowsPerStep = 1;
  FitMode m_fit = FitMode::FitImage;
  bool m_lock = false;
  bool m_zoomRectArmed = false;
  bool m_scrollUp = false, m_scrollDown = false, m_scrollLeft = false, m_scrollRight = false;
  bool m_placed = false, m_autoSized = false, m_beingSized = false, m_fullScreenPending = false;
  bool m_fullScreen = false;
  bool m_toolbarShown = true, m_statusShown = true;
  std::optional<plat::ui::WindowPlacement> m_savedPlacement;
  std::string m_deleteOnClose;
  bool m_exitAfterDelete = false;
  int m_sheetResult = -1;
  std::map<int, CommandState> m_states;
  std::vector<std::string> m_statusTexts;
  int32_t m_progress = -1;
  bool m_destroyed = false;
  uint32_t m_lastDropEffect = 0;
};

}  // namespace viewer
