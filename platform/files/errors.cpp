// The one table from errno to the platform's error numbers, the descriptor owner's close, and
// the accept that sheds a connection when no descriptor is left.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "plat/files.h"
#include "plat/win32.h"

namespace plat {

namespace {

struct ErrnoRow {
  int errnoValue;
  uint32_t error;
};

// Where two answers were possible the platform's own file calls decide: a name too long for
// the file system is ERROR_FILENAME_EXCED_RANGE (not "path not found"), an existing file is
// ERROR_FILE_EXISTS (calls that answer ERROR_ALREADY_EXISTS, such as CreateDirectory and
// MoveFileEx, say so themselves), a descriptor lock held elsewhere is a sharing violation. The
// endpoints of the machine (mailslots) are Unix sockets: a refused connection is a name with
// nothing behind it, a datagram too large an invalid parameter.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, err::kFileNotFound},       {ECONNREFUSED, err::kFileNotFound},
    {ENOTDIR, err::kPathNotFound},      {EMFILE, err::kTooManyOpenFiles},
    {ENFILE, err::kTooManyOpenFiles},   {EACCES, err::kAccessDenied},
    {EPERM, err::kAccessDenied},        {EISDIR, err::kAccessDenied},
    {EROFS, err::kAccessDenied},        {EBADF, err::kInvalidHandle},
    {ENOMEM, err::kNotEnoughMemory},    {ENOBUFS, err::kNotEnoughMemory},
    {EXDEV, err::kNotSameDevice},       {EBUSY, err::kSharingViolation},
    {ETXTBSY, err::kSharingViolation},  {EWOULDBLOCK, err::kSharingViolation},
    {EEXIST, err::kFileExists},         {EINVAL, err::kInvalidParameter},
    {EMSGSIZE, err::kInvalidParameter}, {ENOSPC, err::kDiskFull},
    {EDQUOT, err::kDiskFull},           {EFBIG, err::kDiskFull},  // the file may grow no further: a quota like EDQUOT
    {ENOTEMPTY, err::kDirNotEmpty},     {ENAMETOOLONG, err::kFilenameExcedRange},
};

}  // namespace

uint32_t win32ErrorFromErrno(int e) {
  for (const ErrnoRow& row : kErrnoTable)
    if (row.errnoValue == e)
      return row.error;
  return err::kGenFailure;
}

void UniqueFd::reset(int fd) {
  if (m_fd >= 0 && m_fd != fd)
    ::close(m_fd);
  m_fd = fd;
}

int acceptOrShed(int listenFd, int flags) {
  // One descriptor per process kept for the moment when none is left.
  static std::mutex reserveLock;
  static int reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int fd = ::accept4(listenFd, nullptr, nullptr, flags);
  if (fd >= 0 || (errno != EMFILE && errno != ENFILE))
    return fd;
  const int error = errno;
  std::lock_guard g(reserveLock);
  if (reserve >= 0) {
    ::close(reserve);
    const int shed = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (shed >= 0)
      ::close(shed);
    reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  errno = error;
  return -1;
}

}  // namespace plat
