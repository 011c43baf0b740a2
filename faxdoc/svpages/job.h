// The job record, page contexts and their work data, and the helpers the exports share.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plat/imaging.h"
#include "svpages.h"
#include "t4.h"

namespace svpages {

// A temporary file failed to be created or reopened (the system has no name for this number).
inline constexpr uint32_t kErrorTempFile = 72;

// Maps the errno of a failed file call to the system's error number.
uint32_t errorFromErrno(int e);

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& o) noexcept : m_fd(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return m_fd; }
  bool open() const { return m_fd >= 0; }
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

// A temporary file of a page: made empty with a unique name, deleted with the object.
class TempFile {
 public:
  // Makes "<temp folder>/<prefix>XXXX.TMP"; nullopt when no name can be made (error 3).
  static std::optional<TempFile> make(const char* prefix);
  TempFile(TempFile&& o) noexcept : m_path(std::move(o.m_path)), m_fd(std::move(o.m_fd)) { o.m_path.clear(); }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  const std::string& path() const { return m_path; }
  Fd& fd() { return m_fd; }
  // Opens the file (O_* flags); false on failure.
  bool openWith(int flags);
  void close() { m_fd.reset(); }

 private:
  explicit TempFile(std::string path) : m_path(std::move(path)) {}
  std::string m_path;
  Fd m_fd;
};

enum class PageState { New = 0, Writing = 1, Reading = 2, Done = 3 };

// What a page form works with while a page is read or written.
enum class Form { None, ReadDib, ReadStream, ReadTiff, WriteT4, WriteJpeg, WriteRows };

struct WorkData {
  Form form = Form::None;
  plat::imaging::Bitmap image;
  std::optional<TempFile> temp;
  std::vector<uint8_t> header;  // DIB forms
  uint64_t offset = 0;          // bytes served (DIB) or taken (rows)
  std::unique_ptr<t4::Decoder> decoder;
};

struct PageContext {
  int32_t number = 0;
  PageState state = PageState::New;
  IMPAGEFORMAT format{};
  std::unique_ptr<WorkData> work;
};

enum class JobKind { File = 1, Memory = 2 };

}  // namespace svpages

struct IMJob {
  svpages::JobKind kind = svpages::JobKind::File;
  svpages::Fd file;  // the job's hold on its file until the first image access
  std::span<const uint8_t> memory;
  std::list<svpages::PageContext> pages;
  std::string path;

  void closeFile() { file.reset(); }
  svpages::PageContext* find(int32_t page) {
    for (auto& p : pages) {
      if (p.number == page) return &p;
    }
    return nullptr;
  }
};

namespace svpages {

// True when the handle is a job this process opened and has not closed.
bool liveJob(HIMJOB job);

// Stores the image of a page being written as the next page of the job file (state 1 to 3).
uint32_t storePage(IMJob& job, PageContext& page);

// The page-data forms.
uint32_t readPage(IMJob& job, PageContext& page, uint8_t* buffer, uint32_t size, const IMPAGEFORMAT& format,
                  uint32_t* count);
uint32_t writePage(IMJob& job, PageContext& page, const uint8_t* data, uint32_t size, const IMPAGEFORMAT* format);

}  // namespace svpages
