// The job record, page contexts and their work data, and the helpers the exports share.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/imaging.h"
#include "plat/result.h"
#include "svpages.h"
#include "t4.h"

namespace svpages {

namespace files = plat::files;

// A temporary file failed to be created or reopened (the system has no name for this number).
inline constexpr uint32_t kErrorTempFile = 72;

// A temporary file of a page, in the machine's temporary folder: made empty with a unique name,
// deleted with the object.
class TempFile {
 public:
  // Makes "<temp folder>/<prefix>XXXX.TMP"; the error when no name can be made.
  static plat::Result<TempFile> make(const char* prefix);
  TempFile(TempFile&& o) noexcept : m_path(std::move(o.m_path)), m_file(std::move(o.m_file)) { o.m_path.clear(); }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  const std::string& path() const { return m_path; }
  files::File& file() { return m_file; }
  // Opens the file, shared with nobody; false on failure.
  bool open(files::Access access, files::Disposition disposition);
  void close() { m_file.close(); }

 private:
  explicit TempFile(std::string path) : m_path(std::move(path)) {}
  std::string m_path;
  files::File m_file;
};

enum class PageState { New = 0, Writing = 1, Reading = 2, Done = 3 };

// What a page form works with while a page is read or written.
enum class Form { None, ReadDib, ReadStream, ReadTiff, WriteT4, WriteJpeg, WriteRows, WriteMetafile };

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
  svpages::files::File file;  // the job's hold on its file until the first image access
  std::span<const uint8_t> memory;
  std::list<svpages::PageContext> pages;
  std::string path;  // the machine path of the job file

  void closeFile() { file.close(); }
  svpages::PageContext* find(int32_t page) {
    for (auto& p : pages) {
      if (p.number == page)
        return &p;
    }
    return nullptr;
  }
};

namespace svpages {

// Where a path handed to an export lies: a Windows path in the machine, a host path as it is.
std::string machinePath(const char* path);

// True when the handle is a job this process opened and has not closed.
bool liveJob(HIMJOB job);

// Stores the image of a page being written as the next page of the job file (state 1 to 3).
uint32_t storePage(IMJob& job, PageContext& page);

// The page-data forms.
uint32_t readPage(IMJob& job, PageContext& page, uint8_t* buffer, uint32_t size, const IMPAGEFORMAT& format,
                  uint32_t* count);
uint32_t writePage(IMJob& job, PageContext& page, const uint8_t* data, uint32_t size, const IMPAGEFORMAT* format);

}  // namespace svpages
