// The errno table and the descriptor owner.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plat/files.h"
#include "plat/win32.h"
#include "svtest/child_process.h"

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

// The child: a listener with a connection waiting while the process has no descriptor left.
SV_CHILD(accept_without_descriptors) {
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "sv-shed-%d", getpid());  // abstract name
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(a.sun_path + 1));
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 4) != 0)
    return 2;
  const int client = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&a), len) != 0)
    return 3;
  // The first call makes the reserve; then every other descriptor is used up.
  (void)plat::acceptOrShed(-1, 0);
  rlimit few{64, 64};
  ::setrlimit(RLIMIT_NOFILE, &few);
  std::vector<plat::UniqueFd> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    filler.emplace_back(fd);
  const int accepted = plat::acceptOrShed(listener, SOCK_CLOEXEC);
  const int error = errno;
  // The connection was taken and ended: the listener is not left ready, the client sees the end.
  pollfd p{listener, POLLIN, 0};
  const int ready = ::poll(&p, 1, 0);
  char b;
  const ssize_t end = ::recv(client, &b, 1, MSG_DONTWAIT);
  filler.clear();  // the process ends with descriptors to spare
  if (accepted != -1 || error != EMFILE)
    return 4;
  return ready != 0 ? 5 : end == 0 ? 0 : 6;
}

TEST(AcceptOrShed, AConnectionThatCannotBeTakenIsEndedRatherThanLeftWaiting) {
  auto child = svtest::ChildProcess::start("accept_without_descriptors");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
