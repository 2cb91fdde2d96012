#ifndef DORVAXEL_PLATFORM_PERMISSIONS_WINDOWS_H_
#define DORVAXEL_PLATFORM_PERMISSIONS_WINDOWS_H_

// What decides who may read and write the write file, carried over to the
// new file that is to take its place: the file's own access rights. Its
// attributes are set just before the rename (see replacement_windows.cpp).
#include "platform/windows_api.h"

#include "platform/file_system.h"

namespace dorvaxel {

// Gives `to` the entries of the DACL of `from` that are its own (not those
// it inherited, which `to` gets from its folder), with the protection from
// inheritance if `from` has it. Where the system makes access rights up
// (Wine), nothing is carried.
IoStatus carryPermissions(HANDLE from, HANDLE to);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_PERMISSIONS_WINDOWS_H_
