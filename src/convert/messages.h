#ifndef DORVAXEL_CONVERT_MESSAGES_H_
#define DORVAXEL_CONVERT_MESSAGES_H_

#include <string_view>

namespace dorvaxel {

// The console messages, stored once, as their Shift_JIS (code page 932)
// bytes: files and pipes receive them as stored, and a console or terminal
// that reads Unicode gets them decoded from these bytes (see
// text/shift_jis.h). Escaped so that the source stays ASCII; a literal
// is split where a hex escape would otherwise swallow the letter after it.

// 読込みファイルが指定されていません。 オプション -R=<Read nile name>
inline constexpr std::string_view kMessageNoReadFileName =
    "\x93\xC7\x8D\x9E\x82\xDD\x83t\x83@\x83"
    "C\x83\x8B\x82\xAA\x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC"
    "\x82\xB9\x82\xF1\x81"
    "B \x83I\x83v\x83V\x83\x87\x83\x93 -R=<Read nile name>";

// 書込みファイルが指定されていません。 オプション -W=<Write file name>
inline constexpr std::string_view kMessageNoWriteFileName =
    "\x8F\x91\x8D\x9E\x82\xDD\x83t\x83@\x83"
    "C\x83\x8B\x82\xAA\x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC"
    "\x82\xB9\x82\xF1\x81"
    "B \x83I\x83v\x83V\x83\x87\x83\x93 -W=<Write file name>";

// 読込みファイルを開けません。
inline constexpr std::string_view kMessageCannotOpenReadFile =
    "\x93\xC7\x8D\x9E\x82\xDD\x83t\x83@\x83"
    "C\x83\x8B\x82\xF0\x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1\x81"
    "B";

// 書込みファイルを開けません。
inline constexpr std::string_view kMessageCannotOpenWriteFile =
    "\x8F\x91\x8D\x9E\x82\xDD\x83t\x83@\x83"
    "C\x83\x8B\x82\xF0\x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1\x81"
    "B";

// 読込み中にエラーが発生しました。
inline constexpr std::string_view kMessageReadError =
    "\x93\xC7\x8D\x9E\x82\xDD\x92\x86\x82\xC9\x83G\x83\x89\x81[\x82\xAA\x94"
    "\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B";

// 書込み中にエラーが発生しました。
inline constexpr std::string_view kMessageWriteError =
    "\x8F\x91\x8D\x9E\x82\xDD\x92\x86\x82\xC9\x83G\x83\x89\x81[\x82\xAA\x94"
    "\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B";

// 読込みファイルと書込みファイルが同じファイルです。
inline constexpr std::string_view kMessageSameFile =
    "\x93\xC7\x8D\x9E\x82\xDD\x83t\x83@\x83"
    "C\x83\x8B\x82\xC6\x8F\x91\x8D\x9E\x82\xDD\x83t\x83@\x83"
    "C\x83\x8B\x82\xAA\x93\xAF\x82\xB6\x83t\x83@\x83"
    "C\x83\x8B\x82\xC5\x82\xB7\x81"
    "B";

// 変換結果はこのファイルに残っています。 (the result of the conversion is
// kept in this file): follows a failed replacement that left the write
// file without the result.
inline constexpr std::string_view kMessageResultKept =
    "\x95\xCF\x8A\xB7\x8C\x8B\x89\xCA\x82\xCD\x82\xB1\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC9\x8E\x63\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42";

// 一時ファイルを削除できません。 (cannot remove the temporary file):
// a temporary file that holds no whole result (or a copy of one that is
// in place) stays under the name given; follows the failure of a run, or
// stands alone after a run that converted.
inline constexpr std::string_view kMessageTemporaryLeft =
    "\x88\xEA\x8E\x9E\x83t\x83@\x83"
    "C\x83\x8B\x82\xF0\x8D\xED\x8F\x9C\x82\xC5\x82\xAB\x82\xDC\x82\xB9"
    "\x82\xF1\x81"
    "B";

// 一時フォルダにファイルを作成できません。 (cannot create a file in the
// temporary folder): the system's folder for temporary files, which the
// run needed since the write file's folder takes no new file, failed.
inline constexpr std::string_view kMessageCannotCreateTemporary =
    "\x88\xEA\x8E\x9E\x83t\x83H\x83\x8B\x83_\x82\xC9\x83t\x83@\x83"
    "C\x83\x8B\x82\xF0\x8D\xEC\x90\xAC\x82\xC5\x82\xAB\x82\xDC\x82\xB9"
    "\x82\xF1\x81"
    "B";

// Stands for standard output where a message names the file that failed.
inline constexpr std::string_view kStandardOutputName = "(standard output)";

// Every text above, for the checks that each reads right wherever it goes
// (that its Unicode form is what a full code page 932 converter makes of
// it). A new message belongs here too.
inline constexpr std::string_view kAllMessages[] = {
    kMessageNoReadFileName,     kMessageNoWriteFileName,
    kMessageCannotOpenReadFile, kMessageCannotOpenWriteFile,
    kMessageReadError,          kMessageWriteError,
    kMessageSameFile,           kMessageResultKept,
    kMessageTemporaryLeft,      kMessageCannotCreateTemporary,
    kStandardOutputName,
};

}  // namespace dorvaxel

#endif  // DORVAXEL_CONVERT_MESSAGES_H_
