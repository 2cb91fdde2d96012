#ifndef DORVAXEL_TESTS_WINDOWS_CALL_FAULTS_H_
#define DORVAXEL_TESTS_WINDOWS_CALL_FAULTS_H_

// Makes the calls of the Windows file layer's table (see
// platform/replacement_windows.h) fail on demand, for the Windows test
// programs run under Wine. A plan is a list "CALL:ACTION,CALL:ACTION,...":
// each call of a kind takes the next entry of its kind, and calls beyond
// the plan go to the system. The kinds:
//   open    an open by name             create  a new file in a folder
//   rename  the replacing rename        lock    the lock on a whole file
//   copy    a write of the copy into the write file in place
// The actions:
//   N        fail with the Windows error code N (a copy first writes half
//            of what it was given, so that the write file is changed);
//   N+gone   (rename) remove the write file, then fail with N: the states
//            a replacement in several steps can be left in;
//   N+readonly (rename) make the write file read-only, then fail with N;
//   pause    create "replacing.flag" in the current folder, wait two
//            seconds, then make the call (a signal can be aimed at it);
//   ctrlc    run the process's console handler on a thread of its own, as
//            a Ctrl-C does, wait 0.3 s, then make the call; the thread ends
//            the process when the handler lets it.
// An action followed by '*' stays for every later call of its kind.
// Every console event the process gets is noted in "console-events.txt"
// in the current folder ("event N" a line) before the tool's handler sees
// it.

#include <string>
#include <vector>

namespace dorvaxel::testing {

// Puts `plan` in force, replacing any earlier one; an empty plan fails
// nothing. False when the plan cannot be read.
bool setCallFaults(const std::string& plan);

// The names the file layer opened by name since the last plan, in order.
const std::vector<std::wstring>& namesOpened();

// The renames tried since the last plan.
int renamesTried();

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_WINDOWS_CALL_FAULTS_H_
