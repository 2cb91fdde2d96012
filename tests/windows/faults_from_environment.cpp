// Linked into dorvaxel_faults.exe beside the tool's own entry: puts the
// plan of the environment variable DORVAXEL_FAULTS (see call_faults.h) in
// force before the run starts. A plan it cannot read ends the process with
// status 1000, so that a mistyped test never passes as a run without
// faults.
#include "platform/windows_api.h"

#include <string>

#include "windows/call_faults.h"

namespace {

struct FaultsFromEnvironment {
  FaultsFromEnvironment() {
    wchar_t value[1024];
    const DWORD length =
        GetEnvironmentVariableW(L"DORVAXEL_FAULTS", value, 1024);
    if (length == 0 || length >= 1024) return;
    std::string plan;
    for (DWORD i = 0; i < length; ++i) {
      plan += static_cast<char>(value[i] < 128 ? value[i] : '?');
    }
    if (!dorvaxel::testing::setCallFaults(plan)) ExitProcess(1000);
  }
};

const FaultsFromEnvironment faults;

}  // namespace
