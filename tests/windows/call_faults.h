#ifndef DORVAXEL_TESTS_WINDOWS_CALL_FAULTS_H_
#define DORVAXEL_TESTS_WINDOWS_CALL_FAULTS_H_

// Makes the calls of the Windows file layer's table (see
// platform/handles_windows.h) fail or behave on demand, for the
// Windows test programs run under Wine, and notes what reached them. A
// plan is a list "CALL:ACTION,CALL:ACTION,...": each call of a kind takes
// the next entry of its kind, and calls beyond the plan go to the system.
// The kinds:
//   open    an open by name             create  a new file in a folder
//   find    an open of an existing file in a folder (the checks of the
//           write file's name, and the copy into it)
//   rename  one try of the replacing rename
//   lock    the exclusive lock on the write file, for the copy into it
//   share   the shared lock on the read file
//   copy    a write of the copy into the write file in place
//   reserve the reservation of space in the write file before that copy
//           (cutting a file whose end lies past it, as NTFS does)
//   pause   a pause between the tries of a step refused for a moment
//   mark    the mark for deletion, set or taken off
//   delete  a removal by name
//   attributes  the reading of a file's attributes
//   rights  the reading of a file's access rights
//   setrights  the setting of a file's access rights
//   form    one rename by handle in the system's form, which a rename try
//           makes once or twice (N: the call returns the NTSTATUS N,
//           written in decimal, and is not made)
//   fileid  the reading of a file's identity from FileIdInfo, where
//           GetFileInformationByHandle refuses a standard stream
//   space   the free space of a volume (N: N bytes are free, and the
//           system is not asked)
//   cow     whether a volume may write changes to new room (any entry:
//           it may)
// The actions:
//   N        fail with the Windows error code N (a copy first writes half
//            of what it was given, so that the write file is changed);
//   ok       make the call (so that a later call of the kind is aimed at);
//   N+gone   (rename) remove the write file, then fail with N: the states
//            a replacement in several steps can be left in;
//   N+lost   (rename) as N+gone, and the temporary file is removed too, as
//            when the folder that held both is removed;
//   N+swapped (rename) as N+lost, and another program's new file takes
//            the temporary file's name;
//   N+done   (rename) rename, then report the failure N all the same;
//   N+readonly (rename) make the write file read-only, then fail with N;
//   other    (find) open the file twin.xml of the folder instead, made
//            when missing: another file has taken the name;
//   reparse  (open) make the call; the file opened shows as a reparse
//            point (a symbolic link whose target is missing, on Windows);
//   +HEX     (attributes) the file shows these attributes besides its own;
//   D:...    (rights) the file's DACL is this one, in the system's text
//            form, and rights are carried as on Windows; what the run
//            gives the new file is noted (see rightsGiven) and not set;
//   pause    create "replacing.flag" in the current folder, wait two
//            seconds, then make the call (a signal can be aimed at it);
//   ctrlc, close  run the process's console handler on a thread of its
//            own, as a Ctrl-C or a closed console window does, wait 0.3 s,
//            then make the call; the thread ends the process when the
//            handler lets it (for a closed console, whenever it returns).
// An action followed by '*' stays for every later call of its kind.
// Every console event the process gets is noted in "console-events.txt"
// in the current folder ("event N" a line) before the tool's handler sees
// it.

#include <string>
#include <utility>
#include <vector>

namespace dorvaxel::testing {

// Puts the plan `text` in force, replacing any earlier one; an empty plan
// fails nothing. False when the plan cannot be read.
bool setCallFaults(const std::string& text);

// The calls of the kind `kind` (as a plan names it) since the last plan.
int callsOfKind(const std::string& kind);

// What reached the table since the last plan, in order:
// the names opened by name, and the sharing and access each open asked
// for;
const std::vector<std::wstring>& namesOpened();
const std::vector<unsigned long>& sharingAsked();
const std::vector<unsigned long>& accessAsked();
// the renames tried;
int renamesTried();
// the pauses between tries, in milliseconds;
const std::vector<unsigned long>& pausesTaken();
// the locks taken and released on the read file;
int sharedLocksTaken();
int locksReleased();
// the forms of the system's rename asked for: its information class and
// flags;
const std::vector<std::pair<int, unsigned long>>& renameForms();
// the marks for deletion: '+' set, '-' taken off;
const std::string& marksMade();
// the attributes given to files;
const std::vector<unsigned long>& attributesGiven();
// the access rights given to files, as the system's text of a
// descriptor with that DACL (and its protection);
const std::vector<std::wstring>& rightsGiven();
// for each file created in a folder, whether it had rights of its own
// from the start, protected from the folder's inheritable entries.
const std::vector<bool>& createdWithOwnRights();

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_WINDOWS_CALL_FAULTS_H_
