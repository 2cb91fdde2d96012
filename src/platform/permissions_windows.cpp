#include "platform/permissions_windows.h"

#include <aclapi.h>

#include "platform/handles_windows.h"

namespace dorvaxel {

IoStatus carryPermissions(HANDLE from, HANDLE to) {
  // Wine keeps no rights of a file's own: a DACL set there becomes a
  // loose Unix mode, and a new file's mode from the umask is closer.
  if (windowsFileCalls().runsUnderWine()) return IoStatus{};
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = windowsFileCalls().accessRightsOf(from, &dacl, &descriptor);
  if (error != ERROR_SUCCESS) return IoStatus{static_cast<int>(error)};
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision) == FALSE) {
    const IoStatus status = lastError();
    LocalFree(descriptor);
    return status;
  }
  if (dacl == nullptr) {  // no DACL: everyone may do anything, as before
    LocalFree(descriptor);
    return IoStatus{};
  }
  // The own entries, in their order, in a list of the same size.
  const DWORD size = dacl->AclSize;
  PACL own = static_cast<PACL>(LocalAlloc(LPTR, size));
  if (own == nullptr || InitializeAcl(own, size, ACL_REVISION) == FALSE) {
    const IoStatus status = lastError();
    LocalFree(own);
    LocalFree(descriptor);
    return status;
  }
  error = ERROR_SUCCESS;
  for (DWORD i = 0; i < dacl->AceCount && error == ERROR_SUCCESS; ++i) {
    void* entry = nullptr;
    if (GetAce(dacl, i, &entry) == FALSE) {
      error = GetLastError();
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERITED_ACE) != 0) continue;
    if (AddAce(own, dacl->AclRevision, MAXDWORD, entry, header->AceSize) ==
        FALSE) {
      error = GetLastError();
    }
  }
  if (error == ERROR_SUCCESS) {
    const SECURITY_INFORMATION protection =
        (control & SE_DACL_PROTECTED) != 0
            ? PROTECTED_DACL_SECURITY_INFORMATION
            : UNPROTECTED_DACL_SECURITY_INFORMATION;
    error = windowsFileCalls().setAccessRights(
        to, DACL_SECURITY_INFORMATION | protection, own);
  }
  LocalFree(own);
  LocalFree(descriptor);
  return IoStatus{static_cast<int>(error)};
}

}  // namespace dorvaxel
