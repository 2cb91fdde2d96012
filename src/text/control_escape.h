#ifndef DORVAXEL_TEXT_CONTROL_ESCAPE_H_
#define DORVAXEL_TEXT_CONTROL_ESCAPE_H_

#include <cstddef>
#include <string_view>

namespace dorvaxel {

// A file name or a system's reason shown on a terminal must not be able
// to drive it: an ESC in a name would start a sequence that clears the
// screen or sets the window title. So, on a terminal only, each control
// character of a name is written as text instead:
//
//   00-1F and 7F            \x and two hex digits     "\x1B", "\x07"
//   U+0080-U+009F           \u and four hex digits    "\u009B"
//   U+202A-U+202E and
//   U+2066-U+2069           \u and four hex digits    "\u202E"
//   a byte of no character  \x and two hex digits     "\x9B", "\xE9"
//
// The hex digits are upper case. A backslash of the name that would read
// as the start of such a form (one followed by "x" and two hex digits, or
// "u" and four, in either case) is itself written "\x5C"; every other
// backslash stays as it is, so Windows paths read as typed. Read left to
// right, every "\x" with two hex digits and every "\u" with four on the
// screen is then an escape, and every other backslash is the name's own:
// the name can be told exactly from what is shown.
//
// The second to fourth rows are for a terminal that reads UTF-8 and for a
// Windows console. U+0080-U+009F are the C1 controls, which such terminals
// may act on (U+009B is a second ESC [); U+202A-U+202E and U+2066-U+2069
// are the bidirectional embeddings, overrides and isolates, which reorder
// what is shown after them, so that a name reads backwards. Both are
// named by code point, as the reader sees one character, not by its
// bytes. A byte that belongs to no well-formed character would be shown
// as U+FFFD at best; a decoder that falls back to reading it as Latin-1
// would take 80-9F for C1 controls, and every overlong form of a control
// ends in such a byte. Shown as "\xE9", it can neither act nor hide which
// byte it is.
// A terminal in Shift_JIS, where 80-9F are lead bytes of ordinary
// characters, gets the first row only. A terminal whose locale names any
// other encoding (C, POSIX, Latin-1, EUC) gets every byte 80-FF as "\x"
// and two digits: what it makes of those bytes cannot be known (under
// LC_ALL=C the terminal itself most often reads UTF-8, so C2 9B is its
// CSI), and the name still reads back exactly.
enum class EscapedControls {
  // 00-1F and 7F: a terminal that reads Shift_JIS.
  kC0,
  // Also U+0080-U+009F, the bidirectional controls and each byte outside
  // a UTF-8 character: a POSIX terminal that reads UTF-8.
  kUtf8,
  // The same for WTF-8, the form of Windows names here: a surrogate's
  // three bytes are a character (the console gets it as its UTF-16 unit).
  kWtf8,
  // 00-1F, 7F and every byte 80-FF: a POSIX terminal whose encoding is
  // neither UTF-8 nor Shift_JIS. What reaches it is printable ASCII only.
  kAscii,
};

// The longest form one character can take ("\u009B"): `capacity` must be
// at least this.
inline constexpr std::size_t kLongestEscapedCharacter = 6;

// Writes as much of `text` as fits into `capacity` bytes of `out`, each
// control character in its escaped form and everything else as it is,
// whole characters only, and returns how many bytes of `text` it took;
// `*produced` is the number of bytes written. Call again with the rest:
// whether a backslash is escaped depends only on what follows it in
// `text`, so the pieces join to the same bytes as one call would give.
std::size_t escapeControls(std::string_view text, EscapedControls controls,
                           char* out, std::size_t capacity,
                           std::size_t* produced);

}  // namespace dorvaxel

#endif  // DORVAXEL_TEXT_CONTROL_ESCAPE_H_
