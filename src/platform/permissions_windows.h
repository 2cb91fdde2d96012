#ifndef DORVAXEL_PLATFORM_PERMISSIONS_WINDOWS_H_
#define DORVAXEL_PLATFORM_PERMISSIONS_WINDOWS_H_

// What decides who may read and write the write file, carried over to the
// new file that is to take its place: the file's own access rights. Its
// attributes are set just before the rename (see replacement_windows.cpp).
#include "platform/windows_api.h"

#include "platform/replacement_engine.h"

namespace dorvaxel {

// Gives `to` the entries of the DACL of `from` that are its own (not those
// it inherited, which `to` gets from its folder), with the protection from
// inheritance if `from` has it. Where the system refuses to set them, the
// new file could not take the write file's place with its rights:
// `refused` says so. Where the system makes access rights up (Wine),
// nothing is carried.
Carried carryPermissions(HANDLE from, HANDLE to);

// A security descriptor that lets this run's user alone at a new file,
// with no rights inherited: a temporary file made with it is open to no
// more readers than the write file. Freed with LocalFree.
IoStatus privateRights(PSECURITY_DESCRIPTOR* descriptor);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_PERMISSIONS_WINDOWS_H_
