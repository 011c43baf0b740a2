// Page reading and writing of svpages: the page-data forms (DIB, T.4, JPEG, one-page TIFF, raw
// job-file bytes, pixel rows) and the conversions between them and the page image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "job.h"
#include "plat/win32.h"

namespace img = plat::imaging;
namespace err = plat::err;

namespace svpages {
namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Writes all of the bytes; 0, or the system error (29 for a write that stops short).
uint32_t writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errorFromErrno(errno);
    }
    if (n == 0) return err::kWriteFault;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return err::kSuccess;
}

// Reads up to size bytes, as one read call of the platform would hand them out.
ssize_t readSome(int fd, uint8_t* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return got ? static_cast<ssize_t>(got) : -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

class FdSink : public t4::Sink {
 public:
  explicit FdSink(int fd) : m_fd(fd) {}
  bool write(const uint8_t* data, size_t size) override {
    if (m_error) return false;
    m_error = writeAll(m_fd, data, size);
    return m_error == err::kSuccess;
  }
  uint32_t error() const { return m_error; }

 private:
  int m_fd;
  uint32_t m_error = err::kSuccess;
};

bool isBgr(const IMPAGEFORMAT& f) { return (f.kind == IMKIND_DIB || f.kind == IMKIND_DIBFILE || f.kind == IMKIND_ROWS) && f.variant == IMVARIANT_BGR; }

// --- reading -------------------------------------------------------------------------------------

// Loads the page at the form's depth and size.
uint32_t loadForReading(IMJob& job, PageContext& page, const IMPAGEFORMAT& f, img::Bitmap* image) {
  const img::ColorOrder order =
      (f.kind == IMKIND_DIB || f.kind == IMKIND_DIBFILE) && f.variant == IMVARIANT_BGR ? img::ColorOrder::Bgr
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
  if (r != img::kSuccess) return err::kNotEnoughMemory;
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
  std::vector<uint8_t>& h = w.header;
  if (f.kind == IMKIND_DIBFILE) {
    h.push_back('B');
    h.push_back('M');
    put32(h, static_cast<uint32_t>(total));
    put16(h, 0);
    put16(h, 0);
    put32(h, headerSize);
  }
  put32(h, 40);
  put32(h, image.width());
  put32(h, image.height());
  put16(h, 1);
  put16(h, bits);
  for (int i = 0; i < 6; ++i) put32(h, 0);  // compression, image size, resolutions, colours
  if (bits == 1) {
    put32(h, 0x00000000);  // black
    put32(h, 0x00FFFFFF);  // white
  }
  if (f.rowOrder == 1) image.flip();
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

uint32_t prepareT4(WorkData& w) {
  auto temp = TempFile::make("MRC");
  if (!temp) return err::kPathNotFound;
  w.temp.emplace(std::move(*temp));
  if (!w.temp->openWith(O_RDWR | O_TRUNC)) return kErrorTempFile;
  const img::Bitmap& image = w.image;
  const size_t rowBytes = size_t{image.width()} * image.bits() / 8;
  FdSink sink(w.temp->fd().get());
  try {
    if (!t4::encodePage(rowBytes, image.height(), [&](uint32_t y) { return image.imageRow(y); }, sink)) {
      return sink.error();
    }
  } catch (const std::bad_alloc&) {
    return err::kNotEnoughMemory;
  }
  if (::lseek(w.temp->fd().get(), 0, SEEK_SET) != 0) return kErrorTempFile;
  w.image.reset();
  w.form = Form::ReadStream;
  return err::kSuccess;
}

uint32_t prepareJpeg(WorkData& w, const IMPAGEFORMAT& f) {
  auto jpeg = TempFile::make("MRJ");
  if (!jpeg) return err::kPathNotFound;
  w.temp.emplace(std::move(*jpeg));
  const img::Bitmap& image = w.image;
  if (f.variant == IMVARIANT_SVJPEG) {
    auto raw = TempFile::make("MRL");
    if (!raw) return err::kPathNotFound;
    if (!raw->openWith(O_WRONLY | O_TRUNC)) return kErrorTempFile;
    const size_t rowBytes = size_t{image.width()} * image.bits() / 8;
    for (uint32_t y = 0; y < image.height(); ++y) {
      if (const uint32_t e = writeAll(raw->fd().get(), image.memoryRow(y), rowBytes); e != err::kSuccess) return e;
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
  if (!w.temp->openWith(O_RDONLY)) return kErrorTempFile;
  w.form = Form::ReadStream;
  return err::kSuccess;
}

uint32_t prepareTiff(WorkData& w, const IMPAGEFORMAT& f) {
  auto temp = TempFile::make("MRT");
  if (!temp) return err::kPathNotFound;
  w.temp.emplace(std::move(*temp));
  w.image.setRowOrder(img::RowOrder::TopDown);
  w.image.setResolution(200, 200);
  img::SaveOptions options;
  if (img::savePage(w.temp->path(), w.image, img::kFormatTif, f.bits, 0, img::kSaveNewFile, options) != img::kSuccess) {
    return err::kWriteFault;
  }
  w.image.reset();
  if (!w.temp->openWith(O_RDONLY)) return kErrorTempFile;
  w.form = Form::ReadTiff;
  return err::kSuccess;
}

}  // namespace

uint32_t readPage(IMJob& job, PageContext& page, uint8_t* buffer, uint32_t size, const IMPAGEFORMAT& f,
                  uint32_t* count) {
  *count = 0;
  switch (page.state) {
    case PageState::Done: return err::kHandleEof;
    case PageState::Writing: return err::kAccessDenied;
    case PageState::Reading: break;
    case PageState::New: {
      const bool dib = f.kind == IMKIND_DIB || f.kind == IMKIND_DIBFILE;
      if (!dib && f.kind != IMKIND_JPEG && f.kind != IMKIND_FAX) return err::kCallNotImplemented;
      std::unique_ptr<WorkData> w(new (std::nothrow) WorkData);
      if (!w) return err::kNotEnoughMemory;
      if (const uint32_t e = loadForReading(job, page, f, &w->image); e != err::kSuccess) return e;
      uint32_t e;
      try {
        e = dib                              ? prepareDib(*w, f)
            : f.kind == IMKIND_JPEG          ? prepareJpeg(*w, f)
            : f.variant == IMVARIANT_T4      ? prepareT4(*w)
                                             : prepareTiff(*w, f);
      } catch (const std::bad_alloc&) {
        e = err::kNotEnoughMemory;
      }
      if (e != err::kSuccess) return e;
      page.format = f;
      page.work = std::move(w);
      page.state = PageState::Reading;
      break;
    }
  }
  if (!page.work) return err::kAccessDenied;
  WorkData& w = *page.work;
  bool done = false;
  if (w.form == Form::ReadDib) {
    serveDib(w, buffer, size, count, &done);
  } else {
    const ssize_t n = size ? readSome(w.temp->fd().get(), buffer, size) : 0;
    *count = n > 0 ? static_cast<uint32_t>(n) : 0;
    // The coded forms end at a short read; the TIFF form only at a read that gives nothing.
    done = w.form == Form::ReadTiff ? n <= 0 : static_cast<uint32_t>(std::max<ssize_t>(n, 0)) < size;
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
  if (!job.file.open()) return err::kWriteFault;
  if (::lseek(job.file.get(), 0, SEEK_END) < 0) return errorFromErrno(errno);
  return writeAll(job.file.get(), data, size);
}

uint32_t prepareT4Input(IMJob& job, PageContext& page, const IMPAGEFORMAT& f) {
  std::unique_ptr<WorkData> w(new (std::nothrow) WorkData);
  if (!w) return err::kNotEnoughMemory;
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
  w->form = Form::WriteT4;
  page.format = f;
  page.work = std::move(w);
  page.state = PageState::Writing;
  return err::kSuccess;
}

uint32_t prepareJpegInput(PageContext& page, const IMPAGEFORMAT& f) {
  std::unique_ptr<WorkData> w(new (std::nothrow) WorkData);
  if (!w) return err::kNotEnoughMemory;
  auto temp = TempFile::make("MJF");
  if (!temp) return err::kPathNotFound;
  w->temp.emplace(std::move(*temp));
  if (!w->temp->openWith(O_RDWR | O_CREAT | O_TRUNC)) return kErrorTempFile;
  w->form = Form::WriteJpeg;
  page.format = f;
  page.work = std::move(w);
  page.state = PageState::Writing;
  return err::kSuccess;
}

uint32_t prepareRows(PageContext& page, const IMPAGEFORMAT& f) {
  std::unique_ptr<WorkData> w(new (std::nothrow) WorkData);
  if (!w) return err::kNotEnoughMemory;
  const img::ColorOrder order = isBgr(f) ? img::ColorOrder::Bgr : img::ColorOrder::Rgb;
  if (w->image.create(f.width, f.height, f.bits, order) != img::kSuccess) return err::kNotEnoughMemory;
  // All of the image, padding included, so that rows the caller never sends stay white.
  w->image.fillWhite();
  w->form = Form::WriteRows;
  page.format = f;
  page.work = std::move(w);
  page.state = PageState::Writing;
  return err::kSuccess;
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
  if (!w.temp || !w.temp->fd().open()) return err::kAccessDenied;
  const ssize_t n = ::write(w.temp->fd().get(), data, size);
  if (n == static_cast<ssize_t>(size)) return err::kSuccess;
  const uint32_t e = n < 0 ? errorFromErrno(errno) : err::kAccessDenied;
  page.work.reset();  // the data so far is dropped; the page can only be removed
  return e;
}

// Finds the DNL marker in the last 9 bytes of the file and, when there is one, writes its line
// count into the frame header. Returns the line count, or 0 when there is no DNL.
uint32_t patchDnl(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < 9) return 0;
  uint8_t tail[9];
  if (::pread(fd, tail, 9, st.st_size - 9) != 9) return 0;
  int marker = -1;
  for (int i = 0; i + 1 < 9; ++i) {
    if (tail[i] == 0xFF && tail[i + 1] == 0xDC) {
      marker = i;
      break;
    }
  }
  if (marker < 0 || marker + 5 >= 9) return 0;
  const uint8_t lines[2] = {tail[marker + 4], tail[marker + 5]};
  // The frame header: the first 0xFF followed, after any fill bytes, by SOF0.
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != 0xFF) continue;
    size_t j = i + 1;
    while (j < bytes.size() && bytes[j] == 0xFF) ++j;
    if (j < bytes.size() && bytes[j] == 0xC0) {
      const size_t at = j + 1 + 3;  // past the segment length and the sample precision
      if (at + 2 <= bytes.size() && ::pwrite(fd, lines, 2, static_cast<off_t>(at)) == 2) break;
      return 0;
    }
  }
  return (uint32_t{lines[0]} << 8) | lines[1];
}

uint32_t finishJpeg(IMJob& job, PageContext& page) {
  WorkData& w = *page.work;
  if (!w.temp || !w.temp->fd().open()) return kErrorTempFile;
  const IMPAGEFORMAT& f = page.format;
  if (f.variant != IMVARIANT_SVJPEG) {
    w.temp->close();
    if (w.image.create(f.width, f.height, f.bits) != img::kSuccess) return err::kNotEnoughMemory;
    if (img::loadFileInto(w.temp->path(), &w.image) != img::kSuccess) return err::kNotEnoughMemory;
    return storePage(job, page);
  }
  w.temp->close();
  if (!w.temp->openWith(O_RDWR)) return kErrorTempFile;
  const uint32_t dnlLines = patchDnl(w.temp->fd().get());
  const uint32_t height = dnlLines ? dnlLines : f.height;
  w.temp->close();
  // The separate JPEG library writes 24-bit rows; other depths are converted afterwards.
  if (w.image.create(f.width, height, 24) != img::kSuccess) return err::kNotEnoughMemory;
  auto decoded = TempFile::make("MJE");
  if (!decoded) return err::kPathNotFound;
  ::unlink(decoded->path().c_str());
  if (img::decompressJpegFile(w.temp->path(), 6, decoded->path(), 2) != 0) return err::kNotEnoughMemory;
  if (!decoded->openWith(O_RDONLY)) return err::kNotEnoughMemory;
  const ssize_t n = readSome(decoded->fd().get(), w.image.data(), w.image.dataSize());
  (void)n;  // a shorter image (frame narrower than the page) leaves the rest as it was
  if (f.bits != 24 && w.image.convert(f.bits) != img::kSuccess) return err::kNotEnoughMemory;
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
    case Form::WriteRows: return storePage(job, page);
    case Form::WriteJpeg: {
      const uint32_t r = finishJpeg(job, page);
      page.state = PageState::Done;
      page.work.reset();
      return r;
    }
    case Form::None:
    case Form::ReadDib:
    case Form::ReadStream:
    case Form::ReadTiff: break;  // reading forms never reach a writing page
  }
  return err::kWriteFault;
}

}  // namespace

uint32_t writePage(IMJob& job, PageContext& page, const uint8_t* data, uint32_t size, const IMPAGEFORMAT* format) {
  switch (page.state) {
    case PageState::Done: return err::kHandleEof;
    case PageState::Reading: return err::kAccessDenied;
    case PageState::Writing: break;
    case PageState::New: {
      if (!data || !format) return err::kSuccess;
      const IMPAGEFORMAT& f = *format;
      uint32_t e;
      switch (f.kind) {
        case IMKIND_DIB:
        case IMKIND_FAX:
        case IMKIND_DIBFILE:
          if (f.variant != IMVARIANT_T4) return writeRaw(job, data, size);
          e = prepareT4Input(job, page, f);
          break;
        case IMKIND_JPEG: e = prepareJpegInput(page, f); break;
        case IMKIND_ROWS: e = prepareRows(page, f); break;
        case IMKIND_METAFILE: return err::kCallNotImplemented;  // needs the drawing layer
        default: return err::kAccessDenied;
      }
      if (e != err::kSuccess) return e;
      break;
    }
  }
  if (!data) return finishPage(job, page);
  if (!page.work) return err::kAccessDenied;
  switch (page.work->form) {
    case Form::WriteT4:
      page.work->decoder->write(std::span<const uint8_t>(data, size));
      return err::kSuccess;
    case Form::WriteRows: return takeRows(*page.work, data, size);
    case Form::WriteJpeg: return takeJpeg(page, data, size);
    case Form::None:
    case Form::ReadDib:
    case Form::ReadStream:
    case Form::ReadTiff: break;
  }
  return err::kAccessDenied;
}

}  // namespace svpages
