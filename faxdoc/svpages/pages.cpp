// Page reading and writing of svpages: the page-data forms (DIB, T.4, JPEG, one-page TIFF, raw
// job-file bytes, pixel rows) and the conversions between them and the page image.
#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "job.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/result.h"
#include "plat/win32.h"

namespace img = plat::imaging;
namespace err = plat::err;

namespace svpages {
namespace {

// Writes all of the bytes; 0, or the system error (29 for a write that stops short).
uint32_t writeAll(files::File& file, std::span<const uint8_t> data) {
  const plat::Result<void> r = file.writeAll(data);
  return r ? err::kSuccess : r.error();
}
// Reads up to size bytes, as one read call of the platform would hand them out: -1 when the
// read fails before any byte.
int64_t readSome(files::File& file, uint8_t* buffer, size_t size) {
  const plat::Result<size_t> n = file.read(std::span<uint8_t>(buffer, size));
  return n ? static_cast<int64_t>(*n) : -1;
}

class FileSink : public t4::Sink {
 public:
  explicit FileSink(files::File& file) : m_file(file) {}
  bool write(const uint8_t* data, size_t size) override {
    if (m_error)
      return false;
    m_error = writeAll(m_file, std::span<const uint8_t>(data, size));
    return m_error == err::kSuccess;
  }
  uint32_t error() const { return m_error; }

 private:
  files::File& m_file;
  uint32_t m_error = err::kSuccess;
};

bool isBgr(const IMPAGEFORMAT& f) {
  return (f.kind == IMKIND_DIB || f.kind == IMKIND_DIBFILE || f.kind == IMKIND_ROWS) && f.variant == IMVARIANT_BGR;
}

// --- reading -------------------------------------------------------------------------------------

// Loads the page at the form's depth and size.
uint32_t loadForReading(IMJob& job, PageContext& page, const IMPAGEFORMAT& f, img::Bitmap* image) {
  const img::ColorOrder order = (f.kind == IMKIND_DIB || f.kind == IMKIND_DIBFILE) && f.variant == IMVARIANT_BGR
                                    ? img::ColorOrder::Bgr
                                    : img::ColorOrder::Rgb;
  img::LoadOptions options;
  options.pageNumber = static_cast<uint32_t>(page.number);
  int r;
  if (job.kind == JobKind::File) {
    job.closeFile();
    r = img::loadPage(job.path, image, f.bits, order, options);
  } else {
    r = img::loadPageMemory(job.memory, image, f.bits, order, options);
  }
  if (r != img::kSuccess)
    return err::kNotEnoughMemory;
  if ((image->width() != f.width || image->height() != f.height) && image->scale(f.width, f.height) != img::kSuccess) {
    return err::kNotEnoughMemory;
  }
  return err::kSuccess;
}

uint32_t prepareDib(WorkData& w, const IMPAGEFORMAT& f) {
  img::Bitmap& image = w.image;
  const uint32_t bits = image.bits();
  const uint32_t rowSize = (bits * image.width() + 31) / 32 * 4;
  const uint32_t headerSize = 40 + (bits == 1 ? 8 : 0) + (f.kind == IMKIND_DIBFILE ? 14 : 0);
  const uint64_t total = headerSize + uint64_t{image.height()} * rowSize;
  // The file header (for the file form), the 40-byte information header, and the palette of a
  // 1-bit image, little-endian as the format lays them out.
  plat::ByteWriter h(w.header);
  if (f.kind == IMKIND_DIBFILE) {
    h.u8('B').u8('M').le32(static_cast<uint32_t>(total));
    h.le16(0).le16(0);   // reserved
    h.le32(headerSize);  // offset of the rows
  }
  h.le32(40).le32(image.width()).le32(image.height());
  h.le16(1).le16(static_cast<uint16_t>(bits));  // planes, bits per pixel
  h.zeros(6 * 4);                               // compression, image size, resolutions, colours
  if (bits == 1) {
    h.le32(0x00000000);  // black
    h.le32(0x00FFFFFF);  // white
  }
  if (f.rowOrder == 1)
    image.flip();
  w.form = Form::ReadDib;
  return err::kSuccess;
}

// Serves the header, then the rows from the last in memory back to the first.
uint32_t serveDib(WorkData& w, uint8_t* buffer, uint32_t size, uint32_t* count, bool* done) {
  const img::Bitmap& image = w.image;
  const uint64_t rowSize = image.bytesPerRow();
  const uint64_t total = w.header.size() + rowSize * image.height();
  uint32_t n = 0;
  while (n < size && w.offset < total) {
    if (w.offset < w.header.size()) {
      const size_t take = std::min<uint64_t>(w.header.size() - w.offset, size - n);
      std::memcpy(buffer + n, w.header.data() + w.offset, take);
      n += static_cast<uint32_t>(take);
      w.offset += take;
      continue;
    }
    const uint64_t rowsOffset = w.offset - w.header.size();
    const uint32_t served = static_cast<uint32_t>(rowsOffset / rowSize);
    const uint64_t inRow = rowsOffset % rowSize;
    const uint8_t* row = image.memoryRow(image.height() - 1 - served);
    const size_t take = std::min<uint64_t>(rowSize - inRow, size - n);
    std::memcpy(buffer + n, row + inRow, take);
    n += static_cast<uint32_t>(take);
    w.offset += take;
  }
  *count = n;
  *done = w.offset >= total;
  return err::kSuccess;
}

// Gives the work data a temporary file named with the prefix; false when none can be named.
bool makeWorkTemp(WorkData& w, const char* prefix) {
  auto temp = TempFile::make(prefix);
  if (!temp)
    return false;
  w.temp.emplace(std::move(*temp));
  return true;
}

uint32_t prepareT4(WorkData& w) {
  if (!makeWorkTemp(w, "MRC"))
    return err::kPathNotFound;
  if (!w.temp->open(files::Access::ReadWrite, files::Disposition::TruncateExisting))
    return kErrorTempFile;
  const img::Bitmap& image = w.image;
  const size_t rowBytes = size_t{image.width()} * image.bits() / 8;
  FileSink sink(w.temp->file());
  try {
    if (!t4::encodePage(
            rowBytes, image.height(), [&](uint32_t y) { return image.imageRow(y); }, sink)) {
      return sink.error();
    }
  } catch (const std::bad_alloc&) {
    return err::kNotEnoughMemory;
  }
  if (w.temp->file().seek(0, files::SeekFrom::Begin).valueOr(1) != 0)
    return kErrorTempFile;
  w.image.reset();
  w.form = Form::ReadStream;
  return err::kSuccess;
}

uint32_t prepareJpeg(WorkData& w, const IMPAGEFORMAT& f) {
  if (!makeWorkTemp(w, "MRJ"))
    return err::kPathNotFound;
  const img::Bitmap& image = w.image;
  if (f.variant == IMVARIANT_SVJPEG) {
    auto raw = TempFile::make("MRL");
    if (!raw)
      return err::kPathNotFound;
    if (!raw->open(files::Access::Write, files::Disposition::TruncateExisting))
      return kErrorTempFile;
    const size_t rowBytes = size_t{image.width()} * image.bits() / 8;
    for (uint32_t y = 0; y < image.height(); ++y) {
      const uint32_t e = writeAll(raw->file(), std::span<const uint8_t>(image.memoryRow(y), rowBytes));
      if (e != err::kSuccess)
        return e;
    }
    raw->close();
    // A JPEG file that was never made would be served as an empty page.
    if (img::compressRgbFileToJpeg(raw->path(), image.width(), image.height(), w.temp->path(), 6) != 0) {
      return err::kWriteFault;
    }
  } else if (img::savePage(w.temp->path(), image, img::kFormatJfif, 24, 2, img::kSaveNewFile, img::SaveOptions{}) !=
             img::kSuccess) {
    return err::kWriteFault;
  }
  w.image.reset();
  if (!w.temp->open(files::Access::Read, files::Disposition::OpenExisting))
    return kErrorTempFile;
  w.form = Form::ReadStream;
  return err::kSuccess;
}

uint32_t prepareTiff(WorkData& w, const IMPAGEFORMAT& f) {
  if (!makeWorkTemp(w, "MRT"))
    return err::kPathNotFound;
  w.image.setRowOrder(img::RowOrder::TopDown);
  w.image.setResolution(200, 200);
  img::SaveOptions options;
  if (img::savePage(w.temp->path(), w.image, img::kFormatTif, f.bits, 0, img::kSaveNewFile, options) != img::kSuccess) {
    return err::kWriteFault;
  }
  w.image.reset();
  if (!w.temp->open(files::Access::Read, files::Disposition::OpenExisting))
    return kErrorTempFile;
  w.form = Form::ReadTiff;
  return err::kSuccess;
}

}  // namespace

uint32_t readPage(IMJob& job, PageContext& page, uint8_t* buffer, uint32_t size, const IMPAGEFORMAT& f,
                  uint32_t* count) {
  *count = 0;
  switch (page.state) {
    case PageState::Done:
      return err::kHandleEof;
    case PageState::Writing:
      return err::kAccessDenied;
    case PageState::Reading:
      break;
    case PageState::New: {
      const bool dib = f.kind == IMKIND_DIB || f.kind == IMKIND_DIBFILE;
      if (!dib && f.kind != IMKIND_JPEG && f.kind != IMKIND_FAX)
        return err::kCallNotImplemented;
      std::unique_ptr<WorkData> w(new (std::nothrow) WorkData);
      if (!w)
        return err::kNotEnoughMemory;
      if (const uint32_t e = loadForReading(job, page, f, &w->image); e != err::kSuccess)
        return e;
      uint32_t e;
      try {
        e = dib                         ? prepareDib(*w, f)
            : f.kind == IMKIND_JPEG     ? prepareJpeg(*w, f)
            : f.variant == IMVARIANT_T4 ? prepareT4(*w)
                                        : prepareTiff(*w, f);
      } catch (const std::bad_alloc&) {
        e = err::kNotEnoughMemory;
      }
      if (e != err::kSuccess)
        return e;
      page.format = f;
      page.work = std::move(w);
      page.state = PageState::Reading;
      break;
    }
  }
  if (!page.work)
    return err::kAccessDenied;
  WorkData& w = *page.work;
  bool done = false;
  if (w.form == Form::ReadDib) {
    serveDib(w, buffer, size, count, &done);
  } else {
    const int64_t n = size ? readSome(w.temp->file(), buffer, size) : 0;
    *count = n > 0 ? static_cast<uint32_t>(n) : 0;
    // The coded forms end at a short read; the TIFF form only at a read that gives nothing.
    done = w.form == Form::ReadTiff ? n <= 0 : static_cast<uint32_t>(std::max<int64_t>(n, 0)) < size;
  }
  if (done) {
    page.state = PageState::Done;
    page.work.reset();
  }
  return err::kSuccess;
}

// --- writing -------------------------------------------------------------------------------------

namespace {

// Bytes for the job file itself, appended through the job's hold on the file.
uint32_t writeRaw(IMJob& job, const uint8_t* data, uint32_t size) {
  // Once the hold is gone (any image access closes it) the bytes have nowhere to go; saying so
  // keeps the caller from taking lost data for written data.
  if (!job.file.valid())
    return err::kWriteFault;
  if (const plat::Result<uint64_t> end = job.file.seek(0, files::SeekFrom::End); !end)
    return end.error();
  return writeAll(job.file, std::span<const uint8_t>(data, size));
}

// Hands the page its work data, to be written in the form given.
uint32_t startWriting(PageContext& page, const IMPAGEFORMAT& f, std::unique_ptr<WorkData> w, Form form) {
  w->form = form;
  page.format = f;
  page.work = std::move(w);
  page.state = PageState::Writing;
  return err::kSuccess;
}

uint32_t prepareT4Input(IMJob& job, PageContext& page, const IMPAGEFORMAT& f) {
  std::unique_ptr<WorkData> w(new (std::nothrow) WorkData);
  if (!w)
    return err::kNotEnoughMemory;
  const img::RowOrder rows = f.rowOrder == 1 ? img::RowOrder::BottomUp : img::RowOrder::TopDown;
  if (w->image.create(f.width, f.height, f.bits, img::ColorOrder::Rgb, rows) != img::kSuccess) {
    return err::kNotEnoughMemory;
  }
  w->image.fillWhite();
  try {
    w->decoder = std::make_unique<t4::Decoder>(w->image.data(), f.width, f.height, w->image.bytesPerRow());
  } catch (const std::bad_alloc&) {
    return err::kNotEnoughMemory;
  }
  job.closeFile();
  return startWriting(page, f, std::move(w), Form::WriteT4);
}

uint32_t prepareJpegInput(PageContext& page, const IMPAGEFORMAT& f) {
  std::unique_ptr<WorkData> w(new (std::nothrow) WorkData);
  if (!w)
    return err::kNotEnoughMemory;
  if (!makeWorkTemp(*w, "MJF"))
    return err::kPathNotFound;
  if (!w->temp->open(files::Access::ReadWrite, files::Disposition::CreateAlways))
    return kErrorTempFile;
  return startWriting(page, f, std::move(w), Form::WriteJpeg);
}

uint32_t prepareRows(PageContext& page, const IMPAGEFORMAT& f) {
  std::unique_ptr<WorkData> w(new (std::nothrow) WorkData);
  if (!w)
    return err::kNotEnoughMemory;
  const img::ColorOrder order = isBgr(f) ? img::ColorOrder::Bgr : img::ColorOrder::Rgb;
  if (w->image.create(f.width, f.height, f.bits, order) != img::kSuccess)
    return err::kNotEnoughMemory;
  // All of the image, padding included, so that rows the caller never sends stay white.
  w->image.fillWhite();
  return startWriting(page, f, std::move(w), Form::WriteRows);
}

uint32_t takeRows(WorkData& w, const uint8_t* data, uint32_t size) {
  img::Bitmap& image = w.image;
  const uint64_t rowBytes = (uint64_t{image.width()} * image.bits() + 7) / 8;
  const uint64_t total = rowBytes * image.height();
  while (size > 0 && w.offset < total) {
    const uint32_t row = static_cast<uint32_t>(w.offset / rowBytes);
    const uint64_t inRow = w.offset % rowBytes;
    const size_t take = std::min<uint64_t>(rowBytes - inRow, size);
    std::memcpy(image.memoryRow(row) + inRow, data, take);
    data += take;
    size -= static_cast<uint32_t>(take);
    w.offset += take;
  }
  return err::kSuccess;
}

uint32_t takeJpeg(PageContext& page, const uint8_t* data, uint32_t size) {
  WorkData& w = *page.work;
  if (!w.temp || !w.temp->file().valid())
    return err::kAccessDenied;
  const plat::Result<size_t> n = w.temp->file().write(std::span<const uint8_t>(data, size));
  if (n && *n == size)
    return err::kSuccess;
  const uint32_t e = n ? err::kAccessDenied : n.error();
  page.work.reset();  // the data so far is dropped; the page can only be removed
  return e;
}

// Finds the DNL marker in the last 9 bytes of the file and, when there is one, writes its line
// count into the frame header. Returns the line count, or 0 when there is no DNL.
uint32_t patchDnl(files::File& file) {
  const uint64_t size = file.size().valueOr(0);
  if (size < 9)
    return 0;
  uint8_t tail[9];
  if (file.readAt(size - 9, tail).valueOr(0) != 9)
    return 0;
  int marker = -1;
  for (int i = 0; i + 1 < 9; ++i) {
    if (tail[i] == 0xFF && tail[i + 1] == 0xDC) {
      marker = i;
      break;
    }
  }
  if (marker < 0 || marker + 5 >= 9)
    return 0;
  const uint8_t lines[2] = {tail[marker + 4], tail[marker + 5]};
  // The frame header: the first 0xFF followed, after any fill bytes, by SOF0.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (file.readAt(0, bytes).valueOr(0) != bytes.size())
    return 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != 0xFF)
      continue;
    size_t j = i + 1;
    while (j < bytes.size() && bytes[j] == 0xFF)
      ++j;
    if (j < bytes.size() && bytes[j] == 0xC0) {
      const size_t at = j + 1 + 3;  // past the segment length and the sample precision
      if (at + 2 <= bytes.size() && file.writeAt(at, lines).valueOr(0) == 2)
        break;
      return 0;
    }
  }
  return plat::loadBe16(lines);
}

uint32_t finishJpeg(IMJob& job, PageContext& page) {
  WorkData& w = *page.work;
  if (!w.temp || !w.temp->file().valid())
    return kErrorTempFile;
  const IMPAGEFORMAT& f = page.format;
  if (f.variant != IMVARIANT_SVJPEG) {
    w.temp->close();
    if (w.image.create(f.width, f.height, f.bits) != img::kSuccess)
      return err::kNotEnoughMemory;
    if (img::loadFileInto(w.temp->path(), &w.image) != img::kSuccess)
      return err::kNotEnoughMemory;
    return storePage(job, page);
  }
  w.temp->close();
  if (!w.temp->open(files::Access::ReadWrite, files::Disposition::OpenExisting))
    return kErrorTempFile;
  const uint32_t dnlLines = patchDnl(w.temp->file());
  const uint32_t height = dnlLines ? dnlLines : f.height;
  w.temp->close();
  // The separate JPEG library writes 24-bit rows; other depths are converted afterwards.
  if (w.image.create(f.width, height, 24) != img::kSuccess)
    return err::kNotEnoughMemory;
  auto decoded = TempFile::make("MJE");
  if (!decoded)
    return err::kPathNotFound;
  // The decoder makes the file itself; the name is only held for it.
  (void)files::remove(decoded->path());  // a file left there is written over
  if (img::decompressJpegFile(w.temp->path(), 6, decoded->path(), 2) != 0)
    return err::kNotEnoughMemory;
  if (!decoded->open(files::Access::Read, files::Disposition::OpenExisting))
    return err::kNotEnoughMemory;
  const int64_t n = readSome(decoded->file(), w.image.data(), w.image.dataSize());
  (void)n;  // a shorter image (frame narrower than the page) leaves the rest as it was
  if (f.bits != 24 && w.image.convert(f.bits) != img::kSuccess)
    return err::kNotEnoughMemory;
  return storePage(job, page);
}

uint32_t prepareMetafile(PageContext& page, const IMPAGEFORMAT& f) {
  std::unique_ptr<WorkData> w(new (std::nothrow) WorkData);
  if (!w)
    return err::kNotEnoughMemory;
  if (!makeWorkTemp(*w, "MWE"))
    return err::kPathNotFound;
  (void)files::remove(w->temp->path());
  if (!w->temp->open(files::Access::ReadWrite, files::Disposition::CreateAlways))
    return kErrorTempFile;
  return startWriting(page, f, std::move(w), Form::WriteMetafile);
}

uint32_t takeMetafile(WorkData& w, const uint8_t* data, uint32_t size) {
  if (!w.temp || !w.temp->file().valid())
    return kErrorTempFile;
  (void)writeAll(w.temp->file(), std::span<const uint8_t>(data, size));
  return err::kSuccess;
}

// Plays the metafile into a white page of the form's size and depth and stores it.
uint32_t finishMetafile(IMJob& job, PageContext& page) {
  WorkData& w = *page.work;
  if (!w.temp || !w.temp->file().valid())
    return kErrorTempFile;
  w.temp->close();
  const IMPAGEFORMAT& f = page.format;
  if (f.width == 0 || f.height == 0 || f.width > img::kMaxSide || f.height > img::kMaxSide)
    return err::kNotEnoughMemory;
  const img::ColorOrder order = f.bits == 24 ? img::ColorOrder::Bgr : img::ColorOrder::Rgb;
  if (w.image.create(f.width, f.height, f.bits, order) != img::kSuccess)
    return err::kNotEnoughMemory;
  plat::Result<plat::gdi::Bitmap> canvas =
      plat::gdi::Bitmap::create(static_cast<int32_t>(f.width), static_cast<int32_t>(f.height), f.bits);
  if (!canvas)
    return err::kNotEnoughMemory;
  canvas->fill(0xFFFFFF);
  plat::Result<plat::gdi::Metafile> drawing = plat::gdi::Metafile::load(w.temp->path());
  if (!drawing)
    return err::kNotEnoughMemory;
  auto dc = plat::gdi::Dc::onBitmap(*canvas);
  dc->playMetafile(*drawing, {0, 0, static_cast<int32_t>(f.width), static_cast<int32_t>(f.height)});
  // Both keep rows padded to 4 bytes: 1 bit white, 8 bits grey, 24 bits blue-green-red.
  const size_t rowBytes = std::min<size_t>(canvas->stride(), w.image.bytesPerRow());
  for (uint32_t y = 0; y < f.height; ++y)
    std::memcpy(w.image.imageRow(y), canvas->row(static_cast<int32_t>(y)), rowBytes);
  w.image.setColorOrder(img::ColorOrder::Rgb);
  return storePage(job, page);
}

uint32_t finishPage(IMJob& job, PageContext& page) {
  if (!page.work) {
    page.state = PageState::Done;
    return err::kWriteFault;
  }
  switch (page.work->form) {
    case Form::WriteT4:
      page.work->decoder->finish();
      return storePage(job, page);
    case Form::WriteRows:
      return storePage(job, page);
    case Form::WriteJpeg:
    case Form::WriteMetafile: {
      const uint32_t r = page.work->form == Form::WriteJpeg ? finishJpeg(job, page) : finishMetafile(job, page);
      page.state = PageState::Done;
      page.work.reset();
      return r;
    }
    case Form::None:
    case Form::ReadDib:
    case Form::ReadStream:
    case Form::ReadTiff:
      break;  // reading forms never reach a writing page
  }
  return err::kWriteFault;
}

}  // namespace

uint32_t writePage(IMJob& job, PageContext& page, const uint8_t* data, uint32_t size, const IMPAGEFORMAT* format) {
  switch (page.state) {
    case PageState::Done:
      return err::kHandleEof;
    case PageState::Reading:
      return err::kAccessDenied;
    case PageState::Writing:
      break;
    case PageState::New: {
      if (!data || !format)
        return err::kSuccess;
      const IMPAGEFORMAT& f = *format;
      uint32_t e;
      switch (f.kind) {
        case IMKIND_DIB:
        case IMKIND_FAX:
        case IMKIND_DIBFILE:
          if (f.variant != IMVARIANT_T4)
            return writeRaw(job, data, size);
          e = prepareT4Input(job, page, f);
          break;
        case IMKIND_JPEG:
          e = prepareJpegInput(page, f);
          break;
        case IMKIND_ROWS:
          e = prepareRows(page, f);
          break;
        case IMKIND_METAFILE:
          e = prepareMetafile(page, f);
          break;
        default:
          return err::kAccessDenied;
      }
      if (e != err::kSuccess)
        return e;
      break;
    }
  }
  if (!data)
    return finishPage(job, page);
  if (!page.work)
    return err::kAccessDenied;
  switch (page.work->form) {
    case Form::WriteT4:
      page.work->decoder->write(std::span<const uint8_t>(data, size));
      return err::kSuccess;
    case Form::WriteRows:
      return takeRows(*page.work, data, size);
    case Form::WriteJpeg:
      return takeJpeg(page, data, size);
    case Form::WriteMetafile:
      return takeMetafile(*page.work, data, size);
    case Form::None:
    case Form::ReadDib:
    case Form::ReadStream:
    case Form::ReadTiff:
      break;
  }
  return err::kAccessDenied;
}

}  // namespace svpages
