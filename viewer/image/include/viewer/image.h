// The viewer's image object: a data source (normally a mapped file), the decoder plug-in that
// accepted it, one record per page with its decoded bitmap and palette, and the decodes, whole or
// in steps. The decoder is opened for each operation and closed again afterwards, so that no file
// stays open while an image is only shown.
#pragma once

#include <plat/files.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/page_decoder.h"
#include "viewer/plugin_manager.h"

namespace viewer {

// Statuses of the image object besides the plug-in's and the page decoder's.
namespace image_status {
inline constexpr int32_t kNothingOpen = -2;  // nothing open, no source, no decoder
inline constexpr int32_t kNoDecoder = -6;    // no decoder accepted the image
inline constexpr int32_t kNoPage = -9;
inline constexpr int32_t kSourceFailed = -200;
}  // namespace image_status

// ImagePage flags.
namespace page_flag {
inline constexpr uint32_t kComplete = 0x1, kOwnsBitmap = 0x2, kOwnsMetafile = 0x4, kOwnsPalette = 0x8, kVector = 0x20,
                          kInfo20 = 0x40, kGrey = 0x80;
}

inline constexpr PlugInFormatTag kTagNotOpened = 1;

class ImageSource {
 public:
  virtual ~ImageSource() = default;
  virtual bool Open() { return true; }
  // True when at least `bytes` are available; the base makes everything available at once.
  virtual bool EnsureAvailable(uint32_t bytes);
  virtual void Close() {}
  // The file name or null; *flag is left as it is by these sources.
  virtual const char* GetName(bool* flag) const {
    (void)flag;
    return nullptr;
  }
  virtual void SetName(const char* name) { (void)name; }

  const uint8_t* data() const { return m_data; }
  uint32_t totalLength() const { return m_total; }
  uint32_t availableLength() const { return m_available; }

 protected:
  const uint8_t* m_data = nullptr;
  uint32_t m_total = 0;
  uint32_t m_available = 0;
};

// A file mapped read-only; a name ending in ".lnk" is followed to its target first.
class MappedFileSource : public ImageSource {
 public:
  explicit MappedFileSource(const char* name) : m_name(name ? name : "") {}
  bool Open() override;
  void Close() override;
  const char* GetName(bool* flag) const override;
  void SetName(const char* name) override { m_name = name ? name : ""; }

 private:
  std::string m_name;
  plat::files::File m_file;
  plat::files::MappedView m_view;
  uint32_t m_offset = 0;
};

struct ImagePage {
  int32_t width = 0, height = 0;
  int32_t bitmapBits = 0;
  BitmapHandle bitmap;
  PaletteHandle palette;
  MetafileHandle metafile;
  uint32_t flags = 0;
  int32_t rotation = 0;
  PlugInPageInfo pageInfo{};
};

struct DecodeRequest {
  int32_t maxWidth = 0, maxHeight = 0;  // 0: the natural size
  int32_t bitsPerPixel = 24;
  int32_t ditherMode = 1;
  double gamma = 1.0;
  bool topDown = false;
  bool fastScaling = false;
  bool sharedPalette = false;
  bool allPages = false;
  bool metafileToBitmap = true;
  PlugInProgressCallback progress = nullptr;
  void* context = nullptr;
};

struct FittedSize {
  int32_t width = 0, height = 0;
  bool operator==(const FittedSize&) const = default;
};
// The natural size scaled into the box (a side of 0 does not limit), never enlarged; 0 by 0 for
// an empty natural size, else each side at least 1.
FittedSize FitSize(int32_t boxWidth, int32_t boxHeight, int32_t width, int32_t height);

// The description line of a picture: "[folder\\]title " and, with a size, "[(][count@]WxH[depth]
// short-name[)]" in lower case.
std::string FormatImageDescription(PlugInManager& plugins, const char* path, PlugInFormatTag tag, int32_t width,
                                   int32_t height, int32_t bitsPerPixel, int32_t count, bool parenthesised,
                                   bool withFolder);
// Whether the text after the last "." is an extension of an enabled decoder.
bool IsImageFileName(PlugInManager& plugins, const char* fileName);

class Image {
 public:
  Image(PlugInManager& plugins, const char* fileName);
  // Over a source of another image (owned when `owns`).
  Image(PlugInManager& plugins, ImageSource* source, bool owns);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  PlugInStatus Open();
  int CloseDecoder();
  bool LoadInfo();
  PlugInStatus ReadPageInfo(int32_t page);
  PlugInStatus CountPages();
  // 0, or -9 for a page the decoder does not have (the current page stays).
  int32_t SetCurrentPage(int32_t page);
  int32_t GetCurrentPage() const { return m_currentPage; }
  int32_t GetPageCount();
  ImagePage* GetPage(int32_t page);
  int32_t GetWidth(int32_t page);
  int32_t GetHeight(int32_t page);
  int32_t GetBitsPerPixel(int32_t page);
  int32_t GetImageWidth(int32_t page);
  int32_t GetImageHeight(int32_t page);
  int32_t GetImageBitsPerPixel(int32_t page);
  BitmapHandle GetBitmap(int32_t page);
  PaletteHandle GetPalette(int32_t page);
  MetafileHandle GetMetafile(int32_t page);
  BitmapHandle DetachBitmap(int32_t page);
  bool IsPageReady(int32_t page);
  void ReleasePage(int32_t page);
  void Reset(bool forget);

  bool Decode(const DecodeRequest& request);
  bool DecodeBegin(const DecodeRequest& request);
  bool DecodeStep(int32_t steps, int32_t* rectCount, DecodeRect* rects);
  int DecodeEnd(bool markIncomplete);
  bool IsDecoding() const { return m_pageDecoder != nullptr; }
  bool IsDecodeComplete();
  int32_t GetDecodeProgress();
  DecodeRect GetDecodedRect();
  uint32_t GetDecodeTime() const { return m_pageDecoder ? 0 : m_decodeTime; }
  long double GetDecodeScale(int32_t page);

  PlugInFormatTag GetFormatTag();
  std::string GetFormatName();
  uint32_t GetImageFlags();
  uint32_t GetPageFlags(int32_t page);
  bool IsAnimated();
  bool HasAudio();
  int32_t GetRotation();
  bool Rotate(int32_t angle);
  // "Unknown", "2" ... "256", "Hicolor" or "Truecolor", with " grayscale" for a grey page.
  std::string GetColorDescription();
  // The text of the last status through the plug-in manager's status texts (resources: the
  // component that holds them).
  std::string GetErrorText(const char* resources);
  PlugInStatus status() const { return m_status; }
  ImageSource* source() const { return m_source; }
  PlugInManager& plugins() const { return m_plugins; }

 private:
  void ensureInfo();
  int32_t pageIndex(int32_t page) const { return page < 0 ? m_currentPage : page; }
  PageDecodeParams paramsFor(int32_t page, const DecodeRequest& request);
  void takeResults(ImagePage& p, bool own);
  bool decodePageBegin();
  void closeAll();
  // A handle of the page (as GetPage counts it) under the hand-off lock; empty without the page.
  template <class Handle>
  Handle handedOff(int32_t page, Handle ImagePage::*handle);
  // The decoded results a new decode of the request replaces: every page's, or the current one's.
  void releaseForDecode(const DecodeRequest& request);

  PlugInManager& m_plugins;
  ImageSource* m_source = nullptr;
  bool m_ownsSource = false;
  IdpModule* m_decoder = nullptr;
  void* m_imageHandle = nullptr;
  PlugInImageInfo m_imageInfo{};
  PlugInImageSource m_sourceBlock{};
  std::unique_ptr<PageDecoder> m_pageDecoder;
  bool m_pagesCounted = false;
  std::unique_ptr<DecodeRequest> m_request;
  uint32_t m_decodeTime = 0;
  PlugInStatus m_status = 0;
  int32_t m_currentPage = 0;
  std::vector<std::unique_ptr<ImagePage>> m_pages;
  // The window's thread paints from a page's handles and the decoder's rectangle while the
  // render thread hands them over and ends the decoder: both under this lock.
  mutable std::recursive_mutex m_handoff;
};

}  // namespace viewer
