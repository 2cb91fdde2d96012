#ifndef DORVAXEL_PLATFORM_PERMISSIONS_POSIX_H_
#define DORVAXEL_PLATFORM_PERMISSIONS_POSIX_H_

// What decides who may read and write the write file, carried over to the
// new file that is to take its place: owner and group, the access ACL (or
// none), the `user.` extended attributes. `security.` and `trusted.`
// attributes are left as the system makes them; the mode bits are set
// just before the rename (see replacement_posix.cpp).

#include <sys/stat.h>

#include "platform/replacement_engine.h"

namespace dorvaxel {

// The mode of a temporary file while it is written, whatever the write
// file's: its content may be secret.
inline constexpr mode_t kPrivateMode = 0600;

// Gives the file `to` what decides who may read and write the file `from`
// (whose status is `old`). Where the system refuses any of it (the run may
// not give the file its owner or group, or, having given it the owner, may
// no longer act on it; the file system or a security module refuses an
// ACL or attribute, or one cannot be read), the new file could not take
// the write file's place without handing the file to someone else:
// `refused` says so. The mode stays private (an ACL brought its own bits
// along, which a private mode masks) until the whole result is in. A file
// not carried over to the end is the run's own again, so that it can
// still be removed, from a sticky folder too.
Carried carryPermissions(int from, int to, const struct stat& old);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_PERMISSIONS_POSIX_H_
