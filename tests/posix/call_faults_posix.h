#ifndef DORVAXEL_TESTS_POSIX_CALL_FAULTS_POSIX_H_
#define DORVAXEL_TESTS_POSIX_CALL_FAULTS_POSIX_H_

// Swaps every entry of the POSIX table of system calls (see
// platform/system_calls_posix.h) for one that counts the calls of a run,
// notes their names, and gives the call numbered `at` the answer asked
// for, all in the test's own process:
//   kFail          fail with `error`, the call not made;
//   kMadeThenFail  make the call, then report `error` all the same (a
//                  descriptor it made is closed again, the file stays);
//   kShort         make it for half of what it was given (a read, a write,
//                  a copy);
//   kOther         an answer the kernel gives in another situation, one
//                  of two (`variant`) for each call: copy_file_range
//                  declines (EXDEV, EOPNOTSUPP); a write fills the disk
//                  (half written, then ENOSPC for every later write) or
//                  meets a quota; fstat shows another file or another
//                  device; fstatfs another file system; a rename or link
//                  EXDEV or EBUSY/EEXIST; a lock is held by another; a
//                  read ends early; a name is gone; ...
// Besides, for the whole run, copy_file_range may answer one error every
// time, and new files in one folder may be refused (EACCES), as a folder
// this user may not write refuses them.
#include <sys/types.h>

#include <string>
#include <vector>

namespace dorvaxel::testing {

enum class Answer { kFail, kMadeThenFail, kShort, kOther };

struct CallPlan {
  int at = 0;  // the call (from 1) that gets the answer; 0: none does
  Answer answer = Answer::kFail;
  int error = 5;    // EIO: for kFail and kMadeThenFail
  int variant = 0;  // for kOther: 0 or 1
  // Every copy_file_range fails with this (0: made).
  int copyRangeError = 0;
  // New files in the folder of this identity are refused (0, 0: none).
  dev_t refusingDevice = 0;
  ino_t refusingInode = 0;
};

// While one lives, the table's entries are the counting ones, with the
// plan of the last startCalls (none at first); the system's calls are put
// back after.
class SwappedCalls {
 public:
  SwappedCalls();
  ~SwappedCalls();
  SwappedCalls(const SwappedCalls&) = delete;
  SwappedCalls& operator=(const SwappedCalls&) = delete;
};

// Starts counting from 0 again under `plan`.
void startCalls(const CallPlan& plan);

// The names of the calls made since, in order (entry names of the table).
const std::vector<std::string>& callsMade();

// Whether `answer` can be given to the call `name`: a short form is for a
// read, a write or a copy only; geteuid cannot fail.
bool canAnswer(const std::string& name, Answer answer);

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_POSIX_CALL_FAULTS_POSIX_H_
