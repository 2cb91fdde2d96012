#include "platform/permissions_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/handles_windows.h"

namespace dorvaxel {

Carried carryPermissions(HANDLE from, HANDLE to) {
  // Wine keeps no rights of a file's own: a DACL set there becomes a
  // loose Unix mode, and a new file's mode from the umask is closer.
  if (windowsFileCalls().runsUnderWine()) return {};
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = windowsFileCalls().accessRightsOf(from, &dacl, &descriptor);
  if (error != ERROR_SUCCESS) return {IoStatus{static_cast<int>(error)}};
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision) == FALSE) {
    const IoStatus status = lastError();
    LocalFree(descriptor);
    return {status};
  }
  if (dacl == nullptr) {  // no DACL: everyone may do anything, as before
    LocalFree(descriptor);
    return {};
  }
  // The own entries, in their order, in a list of the same size.
  const DWORD size = dacl->AclSize;
  PACL own = static_cast<PACL>(LocalAlloc(LPTR, size));
  if (own == nullptr || InitializeAcl(own, size, ACL_REVISION) == FALSE) {
    const IoStatus status = lastError();
    LocalFree(own);
    LocalFree(descriptor);
    return {status};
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
  bool refused = false;
  if (error == ERROR_SUCCESS) {
    const SECURITY_INFORMATION protection =
        (control & SE_DACL_PROTECTED) != 0
            ? PROTECTED_DACL_SECURITY_INFORMATION
            : UNPROTECTED_DACL_SECURITY_INFORMATION;
    error = windowsFileCalls().setAccessRights(
        to, DACL_SECURITY_INFORMATION | protection, own);
    refused = error != ERROR_SUCCESS;
  }
  LocalFree(own);
  LocalFree(descriptor);
  return {refused ? IoStatus{} : IoStatus{static_cast<int>(error)}, refused};
}

IoStatus privateRights(PSECURITY_DESCRIPTOR* descriptor) {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) {
    return lastError();
  }
  alignas(TOKEN_USER) unsigned char
      user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  IoStatus status =
      GetTokenInformation(token, TokenUser, user, sizeof user, &size) != FALSE
          ? IoStatus{}
          : lastError();
  CloseHandle(token);
  if (!status.ok()) return status;
  wchar_t* sid = nullptr;
  if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid,
                             &sid) == FALSE) {
    return lastError();
  }
  // Full access for the user, protected from the folder's entries.
  const std::wstring text = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          text.c_str(), SDDL_REVISION_1, descriptor, nullptr) == FALSE) {
    return lastError();
  }
  return IoStatus{};
}

}  // namespace dorvaxel
