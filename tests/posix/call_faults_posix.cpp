#include "posix/call_faults_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <tuple>

#include "platform/system_calls_posix.h"

namespace dorvaxel::testing {
namespace {

CallPlan plan;
int counted = 0;
bool diskFull = false;
std::vector<std::string> names;

template <auto A, auto B>
constexpr bool kIs = false;
template <auto A>
constexpr bool kIs<A, A> = true;

template <auto Member>
constexpr bool kWrites =
    kIs<Member, &PosixCalls::write> || kIs<Member, &PosixCalls::pwrite> ||
    kIs<Member, &PosixCalls::writev> || kIs<Member, &PosixCalls::fallocate> ||
    kIs<Member, &PosixCalls::copyFileRange>;

// The file fstat shows as another (kOther of fstat): with another inode,
// or on another device (plan.variant 1).
constexpr ino_t kOtherInode = 1000003;
bool disguised = false;
dev_t disguisedDevice = 0;
ino_t disguisedInode = 0;

void disguise(struct stat* info) {
  if (plan.variant == 0) {
    info->st_ino += kOtherInode;
  } else {
    info->st_dev += 1;
  }
}

template <typename R>
R failing(int error) {
  errno = error;
  return static_cast<R>(-1);
}

// Whether `folder` is the one whose new files are refused.
bool refuses(int folder) {
  if (plan.refusingInode == 0) return false;
  struct stat info {};
  return systemPosixCalls().fstat(folder, &info) == 0 &&
         info.st_dev == plan.refusingDevice &&
         info.st_ino == plan.refusingInode;
}

// The half of `size` a short call is made for.
std::size_t half(std::size_t size) {
  return std::max<std::size_t>(1, size / 2);
}

template <auto Member, typename R, typename... A>
R shortened(A... args) {
  const PosixCalls& system = systemPosixCalls();
  if constexpr (kIs<Member, &PosixCalls::read> ||
                kIs<Member, &PosixCalls::write>) {
    const auto [fd, data, size] = std::tuple(args...);
    return (system.*Member)(fd, data, half(size));
  } else if constexpr (kIs<Member, &PosixCalls::pread> ||
                       kIs<Member, &PosixCalls::pwrite>) {
    const auto [fd, data, size, at] = std::tuple(args...);
    return (system.*Member)(fd, data, half(size), at);
  } else if constexpr (kIs<Member, &PosixCalls::writev>) {
    const auto [fd, pieces, count] = std::tuple(args...);
    iovec first = pieces[0];
    first.iov_len = half(first.iov_len);
    (void)count;
    return system.writev(fd, &first, 1);
  } else if constexpr (kIs<Member, &PosixCalls::copyFileRange>) {
    const auto [from, fromAt, to, toAt, size, flags] = std::tuple(args...);
    return system.copyFileRange(from, fromAt, to, toAt, half(size), flags);
  } else {
    return (system.*Member)(args...);
  }
}

// The other answers of the call, by plan.variant.
template <auto Member, typename R, typename... A>
R otherAnswer(A... args) {
  const PosixCalls& system = systemPosixCalls();
  const bool first = plan.variant == 0;
  if constexpr (kIs<Member, &PosixCalls::copyFileRange>) {
    return failing<R>(first ? EXDEV : EOPNOTSUPP);
  } else if constexpr (kWrites<Member>) {
    if (!first) return failing<R>(EDQUOT);
    diskFull = true;
    if constexpr (kIs<Member, &PosixCalls::fallocate>) {
      return failing<R>(ENOSPC);
    } else {
      return shortened<Member, R>(args...);
    }
  } else if constexpr (kIs<Member, &PosixCalls::fstatat>) {
    if (first) return failing<R>(ENOENT);  // the name is gone
    const R result = (system.*Member)(args...);
    // The name leads to another file now.
    if (result == 0) std::get<2>(std::tuple(args...))->st_ino += kOtherInode;
    return result;
  } else if constexpr (kIs<Member, &PosixCalls::fstat>) {
    // The open file is another one than it seemed: from here on every
    // look at it says so, as a file would that is not the one it was.
    const R result = (system.*Member)(args...);
    struct stat* info = std::get<1>(std::tuple(args...));
    if (result == 0) {
      disguised = true;
      disguisedDevice = info->st_dev;
      disguisedInode = info->st_ino;
      disguise(info);
    }
    return result;
  } else if constexpr (kIs<Member, &PosixCalls::fstatfs>) {
    const auto [fd, info] = std::tuple(args...);
    const R result = system.fstatfs(fd, info);
    // An overlay mount, or a network file system.
    if (result == 0) info->f_type = first ? 0x794c7630 : 0x6969;
    return result;
  } else if constexpr (kIs<Member, &PosixCalls::openat>) {
    const int flags = std::get<2>(std::tuple(args...));
    if (!first) return failing<R>(EACCES);
    return failing<R>((flags & O_CREAT) != 0 ? EEXIST : ENOENT);
  } else if constexpr (kIs<Member, &PosixCalls::renameat>) {
    return failing<R>(first ? EXDEV : EBUSY);
  } else if constexpr (kIs<Member, &PosixCalls::linkat>) {
    return failing<R>(first ? EXDEV : EEXIST);
  } else if constexpr (kIs<Member, &PosixCalls::unlinkat>) {
    return failing<R>(first ? ENOENT : EBUSY);
  } else if constexpr (kIs<Member, &PosixCalls::fcntlLock>) {
    return failing<R>(first ? EAGAIN : EACCES);
  } else if constexpr (kIs<Member, &PosixCalls::pread>) {
    // The temporary file ends before the copy out of it is done.
    if (first) return 0;
    return failing<R>(EINTR);
  } else if constexpr (kIs<Member, &PosixCalls::read>) {
    // A read file that ends early is another read file: a signal comes,
    // or a descriptor has no data yet.
    return failing<R>(first ? EINTR : EAGAIN);
  } else if constexpr (kIs<Member, &PosixCalls::close>) {
    (void)system.close(args...);
    return failing<R>(first ? EINTR : ENOSPC);
  } else if constexpr (kIs<Member, &PosixCalls::geteuid>) {
    return (system.*Member)(args...) + (first ? 1000 : 2000);
  } else {
    return failing<R>(first ? EOPNOTSUPP : EPERM);
  }
}

template <auto Member, typename R, typename... A>
R madeThenFailed(A... args) {
  const R result = (systemPosixCalls().*Member)(args...);
  if (result < 0) return result;
  if constexpr (kIs<Member, &PosixCalls::openat>) {
    (void)systemPosixCalls().close(result);
  } else if constexpr (kIs<Member, &PosixCalls::fcntl>) {
    if (std::get<1>(std::tuple(args...)) == F_DUPFD_CLOEXEC) {
      (void)systemPosixCalls().close(result);
    }
  }
  return failing<R>(plan.error);
}

template <auto Member, typename R, typename... A>
struct Counted {
  static inline const char* name = "";

  static R call(A... args) {
    const PosixCalls& system = systemPosixCalls();
    if constexpr (kIs<Member, &PosixCalls::copyFileRange>) {
      if (plan.copyRangeError != 0) return failing<R>(plan.copyRangeError);
    }
    if constexpr (kIs<Member, &PosixCalls::openat>) {
      const auto [folder, leaf, flags, mode] = std::tuple(args...);
      (void)leaf;
      (void)mode;
      if ((flags & (O_CREAT | O_TMPFILE)) != 0 && refuses(folder)) {
        return failing<R>(EACCES);
      }
    }
    if (diskFull && kWrites<Member>) return failing<R>(ENOSPC);
    names.emplace_back(name);
    ++counted;
    if (counted != plan.at || !canAnswer(name, plan.answer)) {
      if constexpr (kIs<Member, &PosixCalls::fstat>) {
        const R result = (system.*Member)(args...);
        struct stat* info = std::get<1>(std::tuple(args...));
        if (result == 0 && disguised && info->st_dev == disguisedDevice &&
            info->st_ino == disguisedInode) {
          disguise(info);
        }
        return result;
      } else {
        return (system.*Member)(args...);
      }
    }
    switch (plan.answer) {
      case Answer::kFail:
        // A descriptor is released by a close that fails, too (Linux).
        if constexpr (kIs<Member, &PosixCalls::close>) {
          return madeThenFailed<Member, R>(args...);
        } else if constexpr (kIs<Member, &PosixCalls::isatty>) {
          errno = plan.error;
          return 0;
        } else {
          return failing<R>(plan.error);
        }
      case Answer::kMadeThenFail:
        return madeThenFailed<Member, R>(args...);
      case Answer::kShort:
        return shortened<Member, R>(args...);
      case Answer::kOther:
        return otherAnswer<Member, R>(args...);
    }
    return (system.*Member)(args...);
  }
};

template <auto Member, typename R, typename... A>
void swapIn(R (*PosixCalls::* /*entry*/)(A...), const char* name) {
  Counted<Member, R, A...>::name = name;
  posixCalls().*Member = &Counted<Member, R, A...>::call;
}

#define DORVAXEL_SWAP(entry) \
  swapIn<&PosixCalls::entry>(&PosixCalls::entry, #entry)

void swapAll() {
  DORVAXEL_SWAP(openat);
  DORVAXEL_SWAP(close);
  DORVAXEL_SWAP(read);
  DORVAXEL_SWAP(write);
  DORVAXEL_SWAP(writev);
  DORVAXEL_SWAP(pread);
  DORVAXEL_SWAP(pwrite);
  DORVAXEL_SWAP(lseek);
  DORVAXEL_SWAP(ftruncate);
  DORVAXEL_SWAP(fcntl);
  DORVAXEL_SWAP(fcntlLock);
  DORVAXEL_SWAP(ioctl);
  DORVAXEL_SWAP(isatty);
  DORVAXEL_SWAP(fstat);
  DORVAXEL_SWAP(fstatat);
  DORVAXEL_SWAP(fstatvfs);
  DORVAXEL_SWAP(readlink);
  DORVAXEL_SWAP(access);
  DORVAXEL_SWAP(linkat);
  DORVAXEL_SWAP(renameat);
  DORVAXEL_SWAP(unlinkat);
  DORVAXEL_SWAP(fchmod);
  DORVAXEL_SWAP(fchown);
  DORVAXEL_SWAP(geteuid);
  DORVAXEL_SWAP(poll);
  DORVAXEL_SWAP(getrlimit);
  DORVAXEL_SWAP(nanosleep);
  DORVAXEL_SWAP(getentropy);
  DORVAXEL_SWAP(sigaction);
  DORVAXEL_SWAP(sigprocmask);
  DORVAXEL_SWAP(fstatfs);
  DORVAXEL_SWAP(getdents64);
  DORVAXEL_SWAP(fallocate);
  DORVAXEL_SWAP(copyFileRange);
  DORVAXEL_SWAP(fgetxattr);
  DORVAXEL_SWAP(fsetxattr);
  DORVAXEL_SWAP(flistxattr);
  DORVAXEL_SWAP(fremovexattr);
}

#undef DORVAXEL_SWAP

}  // namespace

SwappedCalls::SwappedCalls() {
  startCalls(CallPlan{});
  swapAll();
}

SwappedCalls::~SwappedCalls() { posixCalls() = systemPosixCalls(); }

void startCalls(const CallPlan& newPlan) {
  plan = newPlan;
  counted = 0;
  diskFull = false;
  disguised = false;
  names.clear();
}

const std::vector<std::string>& callsMade() { return names; }

bool canAnswer(const std::string& name, Answer answer) {
  if (name == "geteuid") return answer == Answer::kOther;
  if (answer != Answer::kShort) return true;
  return name == "read" || name == "write" || name == "writev" ||
         name == "pread" || name == "pwrite" || name == "copyFileRange";
}

}  // namespace dorvaxel::testing
