// Pictures to encoder plug-ins: the pixel-format negotiation, page-by-page files, rewrites
// through a temporary file, and the encoder options in the registry.
#include "viewer/page_writer.h"

#include <plat/bytes.h>
#include <plat/files.h>
#include <plat/registry.h>

#include <cstdio>
#include <filesystem>

#include "viewer/dib_gdi.h"
#include "viewer/quantize.h"

namespace viewer {

namespace {

// Conversion fills the first half of a progress bar, encoding the second.
struct EncodeProgressAdapter {
  PlugInProgressCallback callback = nullptr;
  void* context = nullptr;
  int32_t base = 0, scale = 2;
};

int adapterCall(void* context, int32_t done, int32_t total) {
  const auto* a = static_cast<const EncodeProgressAdapter*>(context);
  if (!a->callback)
    return 1;
  return a->callback(a->context, a->base * total + done, a->scale * total);
}

// The picture in a pixel format the encoder takes: the chosen code and the picture (converted
// or the input itself), or -8 / the encoder's refusal.
struct Negotiated {
  int32_t status = 0;
  int code = 0;
  ConvertedPicture picture;
  std::vector<uint8_t> header;
};

Negotiated negotiate(IepModule& encoder, PlugInFormatTag tag, const PlugInEncodeParams* options,
                     const DibHeader& header, std::span<const uint8_t> bits, EncodeProgressAdapter& adapter) {
  Negotiated n;
  const int source = GetDibPixelFormat(&header);
  int32_t formats[20] = {};
  int32_t count = 20;
  const int32_t s = encoder.GetValidPixelFormats(tag, options, &count, formats);
  if (s != 0) {
    n.status = s;
    return n;
  }
  const int choice = ChooseEncoderPixelFormat(source, formats, std::clamp(count, 0, 20));
  if (choice <= 0) {
    n.status = writer_status::kNoPixelFormat;
    return n;
  }
  adapter.base = 0;
  if (!ConvertToPixelFormat(source, header, bits, choice, n.picture, adapterCall, &adapter)) {
    n.status = writer_status::kNoPixelFormat;
    return n;
  }
  n.code = choice;
  n.header = PackDibHeader(*n.picture.header);
  return n;
}

PlugInEncodeImage imageRecord(Negotiated& n) {
  PlugInEncodeImage image{};
  image.header = n.header.data();
  image.bits = const_cast<uint8_t*>(n.picture.bits);  // the encoder only reads the rows
  image.pixelFormat = n.code;
  image.minusOne = -1;
  return image;
}

std::string folderOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos)
    return plat::files::currentDirectory().string();
  return path.substr(0, cut);
}

// The header of a drawing-layer bitmap as a record's: the section's colour table, no
// compression, bottom-up rows.
std::unique_ptr<Dib> dibOfSection(const plat::gdi::Bitmap& section) {
  if (!section.valid())
    return nullptr;
  return CreateDibFromSection(section);
}

}  // namespace

int32_t EncodeBitmapInfo(PlugInManager& plugins, const DibHeader& header, std::span<const uint8_t> bits,
                         PlugInFormatTag tag, const PlugInEncodeParams* options, const char* path,
                         PlugInProgressCallback progress, void* context) {
  IepModule* encoder = plugins.FindEncoderByTag(tag, nullptr);
  if (!encoder)
    return writer_status::kNoEncoder;
  EncodeProgressAdapter adapter{progress, context, 0, 2};
  Negotiated n = negotiate(*encoder, tag, options, header, bits, adapter);
  if (n.status != 0)
    return n.status;
  const PlugInEncodeTarget target{0, tag, path};
  const PlugInEncodeExtra extra{0, 1};
  const PlugInEncodeImage image = imageRecord(n);
  adapter.base = 1;
  const PlugInProgress p{adapterCall, &adapter};
  return encoder->ImageEncode(&target, options, &extra, &image, &p);
}

int32_t SaveDib(PlugInManager& plugins, const Dib& dib, PlugInFormatTag tag, const PlugInEncodeParams* options,
                const char* path, PlugInProgressCallback progress, void* context) {
  if (!dib.header())
    return writer_status::kNoEncoder;
  return EncodeBitmapInfo(plugins, *dib.header(), dib.bitsSpan(), tag, options, path, progress, context);
}

int32_t SaveDibSection(PlugInManager& plugins, const plat::gdi::Bitmap& section, PlugInFormatTag tag,
                       const PlugInEncodeParams* options, const char* path, PlugInProgressCallback progress,
                       void* context) {
  auto dib = dibOfSection(section);
  if (!dib)
    return writer_status::kNoEncoder;
  dib->header()->info.biCompression = kBiRgb;
  return SaveDib(plugins, *dib, tag, options, path, progress, context);
}

namespace {
std::string optionsValueName(const char* prefix, PlugInFormatTag tag) {
  char name[96];
  std::snprintf(name, sizeof name, "%s-%08x", prefix ? prefix : "", tag);
  return name;
}
}  // namespace

std::unique_ptr<EncodeOptions> LoadEncodeOptions(PlugInManager& plugins, const char* rootKey, const char* prefix,
                                                 PlugInFormatTag tag) {
  plat::RegKey key;
  if (rootKey && key.open(plat::HKEY_CURRENT_USER, rootKey) == 0)
    if (auto value = key.readBinary(optionsValueName(prefix, tag)); value && value->size() >= 8)
      return std::make_unique<EncodeOptions>(std::move(*value));
  IepModule* encoder = plugins.FindEncoderByTag(tag, nullptr);
  if (!encoder || !encoder->entry(iep::kGetDefaultEncodeParams))
    return nullptr;
  uint32_t size = 0;
  if (encoder->GetDefaultEncodeParams(tag, &size, nullptr) != 0 || size < 8 || size > (1u << 20))
    return nullptr;
  auto block = std::make_unique<EncodeOptions>(size, 0);
  if (encoder->GetDefaultEncodeParams(tag, &size, reinterpret_cast<PlugInEncodeParams*>(block->data())) != 0)
    return nullptr;
  return block;
}

bool StoreEncodeOptions(const char* rootKey, const char* prefix, PlugInFormatTag tag, const EncodeOptions& block) {
  if (!rootKey || block.size() < 4)
    return false;
  const uint32_t length = std::min<uint32_t>(plat::loadLe32(block.data()), uint32_t(block.size()));
  plat::RegKey key;
  if (key.create(plat::HKEY_CURRENT_USER, rootKey) != 0)
    return false;
  return key.writeBinary(optionsValueName(prefix, tag), EncodeOptions(block.begin(), block.begin() + length)) == 0;
}

int32_t PageWriter::Begin(PlugInFormatTag tag, const char* target, const char* source) {
  if (!target || !*target)
    return writer_status::kMissingArgument;
  if (m_begun)
    return writer_status::kWrongOrder;
  m_lastStatus = 0;
  m_consumed = m_written = 0;
  m_formatIndex = -1;
  m_targetIsNew = !plat::files::attributes(target).ok();
  m_encoder = m_plugins.FindEncoderByTag(tag, &m_formatIndex);
  if (!m_encoder)
    return writer_status::kNoEncoder;
  m_begun = true;
  m_target = target;
  const auto formats = m_encoder->formats();
  const bool appends =
      m_formatIndex >= 0 && size_t(m_formatIndex) < formats.size() && (formats[0].flags & PLUGIN_ENCODER_APPENDS);
  if (m_targetIsNew || appends) {
    m_targetRecord = {0, tag, m_target.c_str()};
  } else {
    auto temp = plat::files::createTempFile(folderOf(m_target), "ZEB");
    if (!temp) {
      m_lastStatus = int32_t(temp.error());
      return writer_status::kPlugInFailed;
    }
    m_tempPath = temp->string();
    m_targetRecord = {0, tag, m_tempPath.c_str()};
    m_source = std::make_unique<Image>(m_plugins, source ? source : m_target.c_str());
    if (m_source->CountPages() != 0) {
      m_lastStatus = m_source->status();
      return writer_status::kSourceUnreadable;
    }
  }
  const int32_t s = m_encoder->ImageEncodeStart(&m_targetRecord, &m_extra, &m_job);
  if (s == 0 || s == PLUGIN_ERR_NOT_IMPLEMENTED) {
    if (s != 0)
      m_job = nullptr;
    return 0;
  }
  m_job = nullptr;
  m_lastStatus = s;
  return writer_status::kPlugInFailed;
}

int32_t PageWriter::encodeDib(const Dib& picture, const PlugInEncodeParams* options, PlugInProgressCallback progress,
                              void* context) {
  if (!m_job && m_written >= 1)
    return writer_status::kOnePageOnly;
  if (!picture.header())
    return writer_status::kMissingArgument;
  EncodeProgressAdapter adapter{progress, context, 0, 2};
  Negotiated n = negotiate(*m_encoder, m_targetRecord.tag, options, *picture.header(), picture.bitsSpan(), adapter);
  if (n.status == writer_status::kNoPixelFormat)
    return n.status;
  if (n.status != 0) {
    m_lastStatus = n.status;
    return writer_status::kPlugInFailed;
  }
  const PlugInEncodeImage image = imageRecord(n);
  adapter.base = 1;
  const PlugInProgress p{adapterCall, &adapter};
  const int32_t s = m_job ? m_encoder->ImageEncodePage(m_job, m_written, options, &image, &p)
                          : m_encoder->ImageEncode(&m_targetRecord, options, &m_extra, &image, &p);
  m_lastStatus = s;
  if (s != 0)
    return writer_status::kPlugInFailed;
  ++m_written;
  return 0;
}

int32_t PageWriter::copyNextSourcePage(PlugInProgressCallback progress, void* context) {
  if (m_source->SetCurrentPage(m_consumed) != 0) {
    m_lastStatus = m_source->status();
    return writer_status::kSourceUnreadable;
  }
  DecodeRequest request;
  request.progress = progress;
  request.context = context;
  if (!m_source->Decode(request)) {
    m_lastStatus = m_source->status();
    return writer_status::kSourceUnreadable;
  }
  BitmapHandle bitmap = m_source->GetBitmap(m_consumed);
  auto dib = bitmap ? dibOfSection(*bitmap) : nullptr;
  m_source->Reset(false);
  if (!dib)
    return writer_status::kSourceUnreadable;
  const int32_t s = encodeDib(*dib, nullptr, progress, context);
  if (s == 0)
    ++m_consumed;
  return s;
}

int32_t PageWriter::WritePage(int32_t n, int32_t mode, const Dib* picture, const PlugInEncodeParams* options,
                              PlugInProgressCallback progress, void* context) {
  if (!picture)
    return writer_status::kMissingArgument;
  if (!m_begun || !m_encoder)
    return writer_status::kWrongOrder;
  if (m_source) {
    while (m_consumed < n) {
      if (m_consumed >= m_source->GetPageCount())
        return writer_status::kWrongOrder;
      const int32_t s = copyNextSourcePage(progress, context);
      if (s != 0)
        return s;
    }
  } else if (mode != 1 || n > m_written) {
    return writer_status::kWrongOrder;
  }
  const int32_t s = encodeDib(*picture, options, progress, context);
  if (s == 0)
    ++m_consumed;
  return s;
}

int32_t PageWriter::Finish(PlugInProgressCallback progress, void* context) {
  if (m_target.empty())
    return writer_status::kWrongOrder;
  int32_t result = 0;
  if (m_source) {
    const int32_t pages = m_source->GetPageCount();
    while (result == 0 && m_consumed < pages)
      result = copyNextSourcePage(progress, context);
    m_source.reset();
  }
  if (m_job) {
    EncodeProgressAdapter adapter{progress, context, 1, 2};
    const PlugInProgress p{adapterCall, &adapter};
    const int32_t s = m_encoder->ImageEncodeFinish(m_job, &p);
    m_job = nullptr;
    if (s != 0) {
      m_lastStatus = s;
      if (result == 0)
        result = writer_status::kPlugInFailed;
    }
  }
  if (result == 0 && m_written == 0 && !m_tempPath.empty())
    result = writer_status::kWrongOrder;  // nothing was written: the old file stays
  if (!m_tempPath.empty()) {
    if (result == 0) {
      if (beforeReplace)
        beforeReplace();
      // One rename replaces the target: at every moment either the old or the new file is there.
      if (!plat::files::move(m_tempPath, m_target, plat::files::Replace::Yes)) {
        result = writer_status::kPlugInFailed;
        (void)plat::files::remove(m_tempPath);  // the target is untouched
      }
    } else {
      (void)plat::files::remove(m_tempPath);  // the target is untouched
    }
  }
  m_target.clear();
  m_tempPath.clear();
  m_begun = false;
  return result;
}

}  // namespace viewer
