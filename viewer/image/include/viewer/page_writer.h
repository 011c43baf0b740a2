// Writing pictures through the encoder plug-ins: one picture to a one-page file
// (EncodeBitmapInfo, with the pixel-format negotiation and conversion), files written page by
// page with an existing file rewritten through a temporary file beside it (PageWriter), and the
// encoder options kept per format in the registry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "viewer/dib.h"
#include "viewer/image.h"
#include "viewer/plugin_manager.h"

namespace viewer {

// Statuses of EncodeBitmapInfo and PageWriter.
namespace writer_status {
inline constexpr int32_t kNoEncoder = -1;
inline constexpr int32_t kOnePageOnly = -2;
inline constexpr int32_t kSourceUnreadable = -4;
inline constexpr int32_t kPlugInFailed = -5;
inline constexpr int32_t kWrongOrder = -6;
inline constexpr int32_t kMissingArgument = -7;
inline constexpr int32_t kNoPixelFormat = -8;
}  // namespace writer_status

// One picture (header with its colour table, bottom-up rows) to a one-page file: 0, -1 without
// an encoder for the tag, -8 when no pixel format fits or the conversion fails, else the
// encoder's own status.
int32_t EncodeBitmapInfo(PlugInManager& plugins, const DibHeader& header, std::span<const uint8_t> bits,
                         PlugInFormatTag tag, const PlugInEncodeParams* options, const char* path,
                         PlugInProgressCallback progress, void* context);
int32_t SaveDib(PlugInManager& plugins, const Dib& dib, PlugInFormatTag tag, const PlugInEncodeParams* options,
                const char* path, PlugInProgressCallback progress, void* context);
// A bitmap of the drawing layer (a decoded page) the same way; -1 for an empty bitmap.
int32_t SaveDibSection(PlugInManager& plugins, const plat::gdi::Bitmap& section, PlugInFormatTag tag,
                       const PlugInEncodeParams* options, const char* path, PlugInProgressCallback progress,
                       void* context);

// The options block of a format: a value "<prefix>-<tag as 8 hex digits>" under the viewer's key
// in the current user's hive, else the encoder's defaults, else nothing.
using EncodeOptions = std::vector<uint8_t>;
std::unique_ptr<EncodeOptions> LoadEncodeOptions(PlugInManager& plugins, const char* rootKey, const char* prefix,
                                                 PlugInFormatTag tag);
// The block is stored with the length of its first word (at most its size).
bool StoreEncodeOptions(const char* rootKey, const char* prefix, PlugInFormatTag tag, const EncodeOptions& block);

class PageWriter {
 public:
  explicit PageWriter(PlugInManager& plugins) : m_plugins(plugins) {}
  ~PageWriter() { (void)Close(); }
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // A target that exists is rewritten: the pages go to a temporary file in its folder, the pages
  // not replaced are copied from the source (the target itself when none is given), and the
  // target is replaced only once the encoder has finished.
  int32_t Begin(PlugInFormatTag tag, const char* target, const char* source);
  // Page n: mode 1 appends to a new file; an existing file's pages before n are copied first.
  int32_t WritePage(int32_t n, int32_t mode, const Dib* picture, const PlugInEncodeParams* options,
                    PlugInProgressCallback progress, void* context);
  int32_t Finish(PlugInProgressCallback progress, void* context);
  int32_t Close() { return Finish(nullptr, nullptr); }
  int32_t lastStatus() const { return m_lastStatus; }
  const std::string& temporaryPath() const { return m_tempPath; }

  // Called after the temporary file is complete and before it replaces the target (tests stop
  // a writer there as a killed process would).
  std::function<void()> beforeReplace;

 private:
  int32_t encodeDib(const Dib& picture, const PlugInEncodeParams* options, PlugInProgressCallback progress,
                    void* context);
  int32_t copyNextSourcePage(PlugInProgressCallback progress, void* context);

  PlugInManager& m_plugins;
  IepModule* m_encoder = nullptr;
  int32_t m_formatIndex = -1;
  int32_t m_lastStatus = 0;
  void* m_job = nullptr;
  PlugInEncodeTarget m_targetRecord{};
  PlugInEncodeExtra m_extra{0, 1};
  int32_t m_consumed = 0;
  int32_t m_written = 0;
  bool m_targetIsNew = false;
  bool m_begun = false;
  std::string m_target;
  std::string m_tempPath;
  std::unique_ptr<Image> m_source;
};

}  // namespace viewer
