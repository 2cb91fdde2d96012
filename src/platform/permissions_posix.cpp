#include "platform/permissions_posix.h"

#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/descriptors_posix.h"
#include "platform/signals_posix.h"

namespace dorvaxel {
namespace {

bool isUnsupported(int error) {
#if EOPNOTSUPP != ENOTSUP
  if (error == EOPNOTSUPP) return true;
#endif
  return error == ENOTSUP;
}

// The system's refusal to let this run give a file an owner, group, ACL or
// attribute, or to read one it should carry over: the new file could not
// be what the write file is, so the result is copied into the write file.
bool isCarryRefusal(int error) {
  return error == EPERM || error == EACCES || error == EINVAL ||
         isUnsupported(error);
}

Carried carriedFrom(int error) {
  Carried carried;
  if (isCarryRefusal(error)) {
    carried.refused = true;
  } else {
    carried.status = IoStatus{error != 0 ? error : EIO};
  }
  return carried;
}

#if defined(__linux__)
bool noAttribute(int error) { return error == ENODATA || isUnsupported(error); }

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kUserPrefix[] = "user.";

// The largest list of names and the largest value Linux hands out.
constexpr std::size_t kAttributeCapacity = 65536;
char attributeNames[kAttributeCapacity];
char attributeValue[kAttributeCapacity];

// The access ACL of the write file on the new file, and none when it had
// none (a default ACL of the folder gives a new file one).
Carried carryAcl(int from, int to) {
  const ssize_t size = posixCalls().fgetxattr(from, kAccessAcl, attributeValue,
                                              sizeof attributeValue);
  if (size >= 0) {
    if (posixCalls().fsetxattr(to, kAccessAcl, attributeValue,
                               static_cast<std::size_t>(size), 0) != 0) {
      return carriedFrom(errno);
    }
    return Carried{};
  }
  if (!noAttribute(errno)) return carriedFrom(errno);
  if (posixCalls().fremovexattr(to, kAccessAcl) != 0 && !noAttribute(errno)) {
    return carriedFrom(errno);
  }
  return Carried{};
}

// The write file's extended attributes of the `user.` namespace.
Carried carryUserAttributes(int from, int to) {
  const ssize_t listed =
      posixCalls().flistxattr(from, attributeNames, sizeof attributeNames);
  if (listed < 0) return noAttribute(errno) ? Carried{} : carriedFrom(errno);
  for (ssize_t at = 0; at < listed;) {
    const char* name = attributeNames + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    if (std::strncmp(name, kUserPrefix, sizeof kUserPrefix - 1) != 0) {
      continue;
    }
    const ssize_t size = posixCalls().fgetxattr(from, name, attributeValue,
                                                sizeof attributeValue);
    if (size < 0) {
      if (errno == ENODATA) continue;  // gone since it was listed
      return carriedFrom(errno);
    }
    if (posixCalls().fsetxattr(to, name, attributeValue,
                               static_cast<std::size_t>(size), 0) != 0) {
      return carriedFrom(errno);
    }
  }
  return Carried{};
}
#else
// Extended attributes and ACLs are read with other calls elsewhere; such
// systems keep the mode, owner and group only.
Carried carryAcl(int, int) { return Carried{}; }
Carried carryUserAttributes(int, int) { return Carried{}; }
#endif

}  // namespace

Carried carryPermissions(int from, int to, const struct stat& old) {
  struct stat created;
  if (posixCalls().fstat(to, &created) != 0) return Carried{lastError()};
  const bool passedOn = created.st_uid != old.st_uid;
  // A run that may give a file away but not act on another's (CAP_CHOWN
  // without CAP_FOWNER) can then neither set the mode of a file it passed
  // on nor remove it from a sticky folder: it takes back a file it could
  // not finish, with no signal's handler trying to remove it in between.
  const SignalBlock block;
  if (passedOn || created.st_gid != old.st_gid) {
    // The owner only where it differs: a user may give a file of its own
    // a group it belongs to, but not pass the file on.
    const uid_t owner = passedOn ? old.st_uid : static_cast<uid_t>(-1);
    if (posixCalls().fchown(to, owner, old.st_gid) != 0)
      return carriedFrom(errno);
  }
  Carried carried = carryAcl(from, to);
  if (carried.status.ok() && !carried.refused) {
    carried = carryUserAttributes(from, to);
  }
  if (carried.status.ok() && !carried.refused &&
      posixCalls().fchmod(to, kPrivateMode) != 0) {
    carried = carriedFrom(errno);
  }
  if (passedOn && (!carried.status.ok() || carried.refused)) {
    (void)posixCalls().fchown(to, created.st_uid, created.st_gid);
  }
  return carried;
}

}  // namespace dorvaxel
