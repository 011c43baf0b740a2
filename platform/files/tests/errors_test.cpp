// The errno table and the descriptor owner.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "plat/files.h"
#include "plat/win32.h"

namespace {

using namespace plat;

TEST(ErrnoTable, MapsEachHostErrorToThePlatformsNumber) {
  struct Case {
    int e;
    uint32_t error;
  } cases[] = {
      {ENOENT, err::kFileNotFound},
      {ENOTDIR, err::kPathNotFound},
      {EACCES, err::kAccessDenied},
      {EPERM, err::kAccessDenied},
      {EISDIR, err::kAccessDenied},
      {EROFS, err::kAccessDenied},
      {EMFILE, err::kTooManyOpenFiles},
      {ENFILE, err::kTooManyOpenFiles},
      {EBADF, err::kInvalidHandle},
      {ENOMEM, err::kNotEnoughMemory},
      {ENOBUFS, err::kNotEnoughMemory},
      {EEXIST, err::kFileExists},
      {ENOSPC, err::kDiskFull},
      {EDQUOT, err::kDiskFull},
      {EFBIG, err::kDiskFull},
      {ENAMETOOLONG, 206},
      {ENOTEMPTY, err::kDirNotEmpty},
      {EXDEV, err::kNotSameDevice},
      {EBUSY, err::kSharingViolation},
      {EWOULDBLOCK, 32},
      {ETXTBSY, 32},
      {EINVAL, err::kInvalidParameter},
      {EMSGSIZE, err::kInvalidParameter},
      {ECONNREFUSED, 2},
      {EIO, err::kGenFailure},
      {ELOOP, err::kGenFailure},
      {0, err::kGenFailure},
  };
  for (const Case& c : cases)
    EXPECT_EQ(win32ErrorFromErrno(c.e), c.error) << "errno " << c.e;
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesItsDescriptorOnceWhereverItMoves) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    UniqueFd& same = c;
    c = std::move(same);  // a move onto itself keeps it
    EXPECT_TRUE(isOpen(raw));
    EXPECT_EQ(c.get(), raw);
  }
  EXPECT_FALSE(isOpen(raw));

  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  UniqueFd d(kept);
  EXPECT_EQ(d.release(), kept);
  EXPECT_FALSE(d);
  d.reset();
  EXPECT_TRUE(isOpen(kept));  // released: not the owner's to close
  d.reset(kept);
  d.reset(kept);  // the same descriptor again is kept, not closed
  EXPECT_TRUE(isOpen(kept));
  d.reset();
  EXPECT_FALSE(isOpen(kept));
}

}  // namespace
