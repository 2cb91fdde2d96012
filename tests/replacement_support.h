#ifndef DORVAXEL_TESTS_REPLACEMENT_SUPPORT_H_
#define DORVAXEL_TESTS_REPLACEMENT_SUPPORT_H_

// What the POSIX tests of the write file's replacement share: the two
// builds they run, a small read file with its conversion, the earlier
// content of a write file, and a call of the test I/O library's trace.

#include <string>
#include <vector>

namespace dorvaxel::testing {

struct Build {
  const char* label;
  const char* exe;
};
// The usual build, whose temporary file has no name on Linux until just
// before the rename, and one that names it from the start as other
// systems and file systems without O_TMPFILE do.
inline const std::vector<Build> kBuilds = {
    {"usual", DORVAXEL_EXE},
    {"named temporary files", DORVAXEL_NAMED_TEMPORARIES_EXE},
};

inline constexpr char kInput[] = "\xEF\xBB\xBF<a><b/>text</a>";
inline constexpr char kOutput[] = "<a>\r\n<b/>\r\ntext</a>\r\n";
// What a write file holds before a run; longer than kOutput.
inline constexpr char kEarlier[] = "a longer earlier content";

// One counted call of a run, as the shim's trace shows it.
struct Call {
  int number = 0;
  std::string name;
  std::string what;  // path or descriptor
};

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_REPLACEMENT_SUPPORT_H_
