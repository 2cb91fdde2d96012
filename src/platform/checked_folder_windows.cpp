#include "platform/checked_folder_windows.h"

#include "platform/handles_windows.h"
#include "platform/replacement_engine.h"

namespace dorvaxel {
namespace {

// The folder access that making a file in it takes.
constexpr DWORD kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;

IoStatus finalPathOf(HANDLE file, std::wstring* path) {
  // With no buffer the call returns the size including the terminator, on success the length
  // without it: 21, then 20, for a 20-character name.
  const DWORD needed =
      GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  if (needed == 0) return lastError();
  path->assign(needed, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, path->data(), needed,
                                                 FILE_NAME_NORMALIZED);
  if (length == 0 || length >= needed) return lastError();
  path->resize(length);
  return IoStatus{};
}

}  // namespace

HANDLE openFolderByName(const std::wstring& path, bool addFile) {
  // Windows opens a directory handle only with FILE_FLAG_BACKUP_SEMANTICS.
  return openByNameWhenFree(path, kFolderAccess | (addFile ? FILE_ADD_FILE : 0),
                            kShareAll, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS);
}

bool folderHolds(HANDLE folder, const wchar_t* leaf, HANDLE file) {
  HANDLE there = windowsFileCalls().openInFolder(
      folder, leaf, FILE_READ_ATTRIBUTES, false, nullptr);
  if (there == INVALID_HANDLE_VALUE) return false;
  const bool same = sameFile(there, file);
  CloseHandle(there);
  return same;
}

bool isFolderRefusal(int error) {
  return classOf(Asked::kMake, error) == ErrorClass::kRefusal;
}

IoStatus openCheckedFolder(const std::wstring& name, HANDLE existing,
                           CheckedFolder* folder) {
  std::wstring path;
  if (existing != INVALID_HANDLE_VALUE) {
    const IoStatus status = finalPathOf(existing, &path);
    if (!status.ok()) return status;
  } else {
    std::wstring full;
    if (!fullPathOf(name, &full)) return lastError();
    path = longPathForm(full);
  }
  // "C:\data\out.xml" gives path "C:\data\" and leaf "out.xml"; a name ending in a backslash has
  // no leaf and is refused.
  const std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash + 1 == path.size()) {
    return IoStatus{ERROR_INVALID_NAME};
  }
  folder->path = path.substr(0, slash + 1);
  folder->leaf = path.substr(slash + 1);
  HANDLE handle = openFolderByName(folder->path, true);
  // The error must be read before any other system call can replace it.
  folder->refusesNewFile = handle == INVALID_HANDLE_VALUE &&
                           isFolderRefusal(static_cast<int>(GetLastError()));
  if (folder->refusesNewFile) handle = openFolderByName(folder->path, false);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  if (existing != INVALID_HANDLE_VALUE &&
      !folderHolds(handle, folder->leaf.c_str(), existing)) {
    CloseHandle(handle);
    return IoStatus{kErrorNotReplaceable};
  }
  // Set only on success, and then the caller's to close; the other fields may be filled even after
  // a failure.
  folder->handle = handle;
  return IoStatus{};
}

}  // namespace dorvaxel
