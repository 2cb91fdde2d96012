#include "convert/conversion_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "convert/exit_status.h"
#include "convert/line_breaking_copy.h"
#include "convert/messages.h"
#include "fake_file_system.h"
#include "reference_conversion.h"

namespace dorvaxel {
namespace {

using namespace std::string_literals;
using testing::FakeConsole;
using testing::FakeFileSystem;
using testing::referenceConversion;

int run(FakeFileSystem& files, FakeConsole& console,
        std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "dorvaxel");
  return convertFile(static_cast<int>(arguments.size()), arguments.data(),
                     files, console);
}

const std::string kBom = "\xEF\xBB\xBF";
const std::string kT1 = "<a>";
const std::string kT2 = "<b>";

TEST(ConversionRun, RemovesOrAddsTheBomAndBreaksLines) {
  struct Case {
    const char* label;
    std::vector<const char*> options;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"bom removed", {}, kBom + kT1, kT1 + "\r\n"},
      {"no bom: head bytes are broken too",
       {},
       kT1 + kT2,
       kT1 + "\r\n" + kT2 + "\r\n"},
      {"add mode", {"-t=0"}, kT1 + kT2, kBom + kT1 + "\r\n" + kT2 + "\r\n"},
      {"add mode keeps an existing bom",
       {"-t=0"},
       kBom + "x",
       kBom + kBom + "x"},
      {"add mode, other code",
       {"-t=0", "-b=fffe"},
       kT1,
       "\xFF\xFE" + kT1 + "\r\n"},
      {"empty file, delete", {}, "", ""},
      {"empty file, add", {"-t=0"}, "", kBom},
      {"shorter than the bom", {}, "AB", "AB"},
      {"partial bom stays", {}, "\xEF\xBB", "\xEF\xBB"},
      {"partial bom then data", {}, "\xEF\xBB>", "\xEF\xBB>\r\n"},
      {"bom only", {}, kBom, ""},
      {"only the first bom goes", {}, kBom + kBom, kBom},
      {"zero bytes are data", {}, "A\0BC>"s, "A\0BC>\r\n"s},
      {"zero bytes after the bom", {}, kBom + "\0>\0"s, "\0>\r\n\0"s},
      {"utf-16 bom removed", {"-b=fffe"}, "\xFF\xFE<\0>\0"s, "<\0>\r\n\0"s},
      {"utf-16 bom absent", {"-b=fffe"}, "\xFE\xFF\0<"s, "\xFE\xFF\0<"s},
      {"one-byte code",
       {"-b=ff"},
       "\xFF"
       "A",
       "A"},
      {"one-byte code, zero after", {"-b=ff"}, "\xFF\0AB"s, "\0AB"s},
      {"four-byte code removed", {"-b=aabbccdd"}, "\xAA\xBB\xCC\xDD>", ">\r\n"},
      {"four-byte code, three match",
       {"-b=aabbccdd"},
       "\xAA\xBB\xCC>",
       "\xAA\xBB\xCC>\r\n"},
      {"zero-led code falls back", {"-b=00aabbcc"}, kBom + "x", "x"},
      {"zero-led code, add", {"-t=0", "-b=00aabbcc"}, "", kBom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (std::size_t chunk : {0, 1, 2}) {
      FakeFileSystem files;
      FakeConsole console;
      files.files["in"].content = c.in;
      files.readChunk = chunk;
      std::vector<const char*> arguments = {"-r=in", "-w=out"};
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      EXPECT_EQ(run(files, console, arguments), kExitSuccess);
      EXPECT_EQ(files.files["out"].content, c.out);
      EXPECT_EQ(files.files["in"].content, c.in);
      EXPECT_EQ(files.openHandles(), 0U);
      EXPECT_EQ(files.temporaryFiles(), 0U);
      EXPECT_EQ(files.closed, (std::vector<std::string>{"in", "out"}));
      EXPECT_EQ(console.output + console.error, "");
    }
  }
}

TEST(ConversionRun, MissingNamesAreReportedOnStandardOutput) {
  struct Case {
    std::vector<const char*> arguments;
    int status;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {{}, kExitNoReadFileName, kMessageNoReadFileName},
      {{"-w=out"}, kExitNoReadFileName, kMessageNoReadFileName},
      {{"-r=", "-w=out"}, kExitNoReadFileName, kMessageNoReadFileName},
      {{"-r=in"}, kExitNoWriteFileName, kMessageNoWriteFileName},
      {{"-r=missing"}, kExitNoWriteFileName, kMessageNoWriteFileName},
  };
  for (const Case& c : cases) {
    FakeFileSystem files;
    files.files["in"].content = "x";
    files.files["out"].content = "keep";
    FakeConsole console;
    EXPECT_EQ(run(files, console, c.arguments), c.status);
    EXPECT_EQ(console.output, std::string(c.message) + "\r\n");
    EXPECT_EQ(console.outputKinds, "M\n");
    EXPECT_EQ(console.error, "");
    EXPECT_EQ(files.files["out"].content, "keep");
    EXPECT_TRUE(files.closed.empty());
  }
}

TEST(ConversionRun, HelpEndsTheRunBeforeAnyFileIsOpened) {
  FakeFileSystem files;
  files.files["in"].content = "x";
  FakeConsole console;
  EXPECT_EQ(run(files, console, {"-r=in", "-?", "-w=out"}), kExitSuccess);
  EXPECT_FALSE(files.created("out"));
  EXPECT_EQ(console.output.rfind("-h | -?        display help\r\n"),
            console.output.size() - 29);
}

// Every fault is a nonzero status and a message; nothing is left open, no
// temporary file is left behind, the read file keeps its bytes and the
// write file its earlier content, or it does not appear when it was new.
TEST(ConversionRun, FaultsAreReportedAndChangeNothing) {
  enum class WriteFile { kNewOrEarlier, kEarlierOnly, kNewOnly };
  struct Case {
    const char* label;
    void (*inject)(FakeFileSystem&);
    int status;
    std::string_view message;
    std::string_view name;
    WriteFile writeFile = WriteFile::kNewOrEarlier;
  };
  const std::vector<Case> cases = {
      {"read file missing", [](FakeFileSystem& f) { f.files.erase("in"); },
       kExitCannotOpenReadFile, kMessageCannotOpenReadFile, "in"},
      {"read file is a folder",
       [](FakeFileSystem& f) { f.files["in"].directory = true; },
       kExitCannotOpenReadFile, kMessageCannotOpenReadFile, "in"},
      {"read file unreadable",
       [](FakeFileSystem& f) { f.failOpenForReading = EACCES; },
       kExitCannotOpenReadFile, kMessageCannotOpenReadFile, "in"},
      {"write file refused",
       [](FakeFileSystem& f) { f.failOpenForWriting = ENOENT; },
       kExitCannotOpenWriteFile, kMessageCannotOpenWriteFile, "out"},
      {"write file read-only",
       [](FakeFileSystem& f) { f.files["out"].readOnly = true; },
       kExitCannotOpenWriteFile, kMessageCannotOpenWriteFile, "out",
       WriteFile::kEarlierOnly},
      // Another program keeps replacing or removing the write file: the
      // name is opened again a few times, then the run gives up before
      // writing anything.
      {"write name keeps leading to another file",
       [](FakeFileSystem& f) { f.failCreateTemporary = kErrorNotReplaceable; },
       kExitCannotOpenWriteFile, kMessageCannotOpenWriteFile, "out",
       WriteFile::kEarlierOnly},
      {"write file keeps losing its name",
       [](FakeFileSystem& f) { f.files["out"].links = 0; },
       kExitCannotOpenWriteFile, kMessageCannotOpenWriteFile, "out",
       WriteFile::kEarlierOnly},
      {"identity of the read file unknown",
       [](FakeFileSystem& f) { f.failDescribeReadFile = EIO; },
       kExitCannotOpenReadFile, kMessageCannotOpenReadFile, "in",
       WriteFile::kEarlierOnly},
      {"identity of the write file unknown",
       [](FakeFileSystem& f) { f.failDescribeWriteFile = EIO; },
       kExitCannotOpenWriteFile, kMessageCannotOpenWriteFile, "out",
       WriteFile::kEarlierOnly},
      {"write name a link to no file",
       [](FakeFileSystem& f) { f.links["out"] = "absent"; },
       kExitCannotOpenWriteFile, kMessageCannotOpenWriteFile, "out",
       WriteFile::kNewOnly},
      {"folder refuses the new write file",
       [](FakeFileSystem& f) { f.failCreateTemporary = EACCES; },
       kExitCannotOpenWriteFile, kMessageCannotOpenWriteFile, "out",
       WriteFile::kNewOnly},
      // Out of inodes, space or descriptors: writing in place instead would
      // lose the earlier content to any later failure.
      {"no room for the temporary file",
       [](FakeFileSystem& f) { f.failCreateTemporary = ENOSPC; },
       kExitCannotOpenWriteFile, kMessageCannotOpenWriteFile, "out"},
      {"read fails in the head", [](FakeFileSystem& f) { f.failRead = EIO; },
       kExitInputOutputError, kMessageReadError, "in"},
      {"read fails in the middle",
       [](FakeFileSystem& f) {
         f.failRead = EIO;
         f.failReadAfter = 100;
         f.readChunk = 7;
       },
       kExitInputOutputError, kMessageReadError, "in"},
      {"write fails at once", [](FakeFileSystem& f) { f.failWrite = ENOSPC; },
       kExitInputOutputError, kMessageWriteError, "out"},
      {"disk full in the middle",
       [](FakeFileSystem& f) {
         f.failWrite = ENOSPC;
         f.failWriteAfter = 150;
         f.readChunk = 64;
       },
       kExitInputOutputError, kMessageWriteError, "out"},
      {"short writes, then no progress",
       [](FakeFileSystem& f) {
         f.writeChunk = 5;
         f.stallWrite = true;
         f.stallWriteAfter = 42;
       },
       kExitInputOutputError, kMessageWriteError, "out"},
      {"write file close fails",
       [](FakeFileSystem& f) { f.failCloseOfWriteFile = EIO; },
       kExitInputOutputError, kMessageWriteError, "out"},
      {"replacement fails", [](FakeFileSystem& f) { f.failReplace = EXDEV; },
       kExitInputOutputError, kMessageWriteError, "out"},
      {"read file close fails",
       [](FakeFileSystem& f) { f.failCloseOfReadFile = EIO; },
       kExitInputOutputError, kMessageReadError, "in"},
  };
  std::string data = kBom;
  for (int i = 0; i < 100; ++i)
    data += "<item>" + std::to_string(i) + "</item>";
  for (const Case& c : cases) {
    for (const bool earlier : {false, true}) {
      if (earlier ? c.writeFile == WriteFile::kNewOnly
                  : c.writeFile == WriteFile::kEarlierOnly) {
        continue;
      }
      for (const char* mode : {"-t=1", "-t=0"}) {
        SCOPED_TRACE(std::string(c.label) + " " + mode +
                     (earlier ? ", earlier write file" : ", new write file"));
        FakeFileSystem files;
        files.files["in"].content = data;
        if (earlier) files.files["out"].content = "earlier";
        c.inject(files);
        FakeConsole console;
        EXPECT_EQ(run(files, console, {"-r=in", "-w=out", mode}), c.status);
        EXPECT_EQ(console.output, "");
        const std::string prefix =
            std::string(c.message) + " " + std::string(c.name) + ": ";
        EXPECT_TRUE(console.error.starts_with(prefix)) << console.error;
        EXPECT_EQ(console.error.find("\r\n"), console.error.size() - 2);
        // Message, blank, name, colon and blank, reason: each piece marked
        // as what it is, so a console can encode each rightly.
        EXPECT_EQ(console.errorKinds, "MMNMR\n");
        EXPECT_EQ(files.openHandles(), 0U);
        EXPECT_EQ(files.temporaryFiles(), 0U);
        EXPECT_EQ(files.created("out"), earlier);
        if (earlier) {
          EXPECT_EQ(files.files["out"].content, "earlier");
        }
        if (files.files.contains("in") && !files.files["in"].directory) {
          EXPECT_EQ(files.files["in"].content, data);
        }
      }
    }
  }
}

// Where the write file must stay the same file (several names, a standard
// stream) or the platform cannot rename over it, the whole result is made
// first and then copied into it; only a device takes the data as it comes.
TEST(ConversionRun, CopiesTheWholeResultWhereItCannotReplace) {
  struct Case {
    const char* label;
    void (*inject)(FakeFileSystem&);
    std::size_t temporaries;
    std::size_t copies;
  };
  const std::vector<Case> cases = {
      {"a device", [](FakeFileSystem& f) { f.files["out"].device = true; }, 0,
       0},
      {"two hard links", [](FakeFileSystem& f) { f.files["out"].links = 2; }, 1,
       1},
      {"the file behind standard output",
       [](FakeFileSystem& f) { f.files["out"].standardStream = true; }, 1, 1},
      {"a folder that refuses the rename",
       [](FakeFileSystem& f) { f.copyInAlways = true; }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFileSystem files;
    files.files["in"].content = kBom + kT1;
    files.files["out"].content = "a longer earlier content";
    c.inject(files);
    FakeConsole console;
    EXPECT_EQ(run(files, console, {"-r=in", "-w=out"}), kExitSuccess);
    EXPECT_EQ(files.files["out"].content, kT1 + "\r\n");
    EXPECT_EQ(files.temporariesMade, c.temporaries);
    EXPECT_EQ(files.copiedIn, c.copies);
    EXPECT_EQ(files.temporaryFiles(), 0U);
    EXPECT_EQ(files.openHandles(), 0U);
    EXPECT_EQ(console.error, "");
  }
}

// A write file that another program replaced or removed between the open
// and the check is opened again, and the run succeeds.
TEST(ConversionRun, OpensAWriteNameThatChangedAgain) {
  FakeFileSystem files;
  files.files["in"].content = kBom + kT1;
  files.files["out"].content = "earlier";
  files.failCreateTemporary = kErrorNotReplaceable;
  files.failCreateTemporaryTimes = 3;
  FakeConsole console;
  EXPECT_EQ(run(files, console, {"-r=in", "-w=out"}), kExitSuccess);
  EXPECT_EQ(files.files["out"].content, kT1 + "\r\n");
  EXPECT_EQ(files.closed, (std::vector<std::string>{"out", "out", "out", "out",
                                                    "in", "out"}));
  EXPECT_EQ(files.openHandles(), 0U);
  EXPECT_EQ(console.error, "");
}

// An existing write file is replaced whole; reached through a link, the
// file the link leads to is, and the link stays.
TEST(ConversionRun, ReplacesAnExistingWriteFile) {
  for (const char* writeName : {"out", "link-to-out"}) {
    SCOPED_TRACE(writeName);
    FakeFileSystem files;
    files.files["in"].content = kBom + kT1;
    files.files["out"].content = "a longer earlier content";
    files.links["link-to-out"] = "out";
    FakeConsole console;
    const std::string option = "-w="s + writeName;
    EXPECT_EQ(run(files, console, {"-r=in", option.c_str()}), kExitSuccess);
    EXPECT_EQ(files.files["out"].content, kT1 + "\r\n");
    EXPECT_EQ(files.links["link-to-out"], "out");
    EXPECT_EQ(files.temporariesMade, 1U);
    EXPECT_EQ(files.temporaryFiles(), 0U);
    EXPECT_EQ(files.closed, (std::vector<std::string>{"out", "in", "out"}));
    EXPECT_EQ(console.error, "");
  }
}

// The whole line a failure gives on standard error.
std::string failureLine(std::string_view message, const std::string& name,
                        int error) {
  char reason[256];
  describeError(error, reason, sizeof reason);
  return std::string(message) + " " + name + ": " + reason + "\r\n";
}

// Data of about three copy blocks, so that cuts fall before, on and after
// block boundaries and the output buffer fills more than once.
std::string largeData() {
  std::string data = kBom;
  while (data.size() < 3 * kCopyBlockSize) data += "<r>" + std::string(97, 'v');
  return data;
}

// The three ways the data reaches an existing write file: a temporary file
// renamed over it, a temporary file copied into it (a second link), or
// straight into it as it comes (a device).
enum class WriteRoute { kReplaced, kCopiedIn, kStreamed };
constexpr WriteRoute kWriteRoutes[] = {
    WriteRoute::kReplaced, WriteRoute::kCopiedIn, WriteRoute::kStreamed};

const char* routeName(WriteRoute route) {
  switch (route) {
    case WriteRoute::kReplaced:
      return "replaced";
    case WriteRoute::kCopiedIn:
      return "copied in";
    case WriteRoute::kStreamed:
      return "streamed";
  }
  return "";
}

FakeFileSystem::File writeFileFor(WriteRoute route, std::string content) {
  FakeFileSystem::File file;
  file.content = std::move(content);
  file.links = route == WriteRoute::kCopiedIn ? 2 : 1;
  file.device = route == WriteRoute::kStreamed;
  return file;
}

// A write file on a device with room for only `room` bytes. Wherever the
// cut falls, from the first byte to the last one (the final write of
// buffered output, which nothing after it would notice), the run fails
// with the write error and the write file keeps its earlier content; a
// device, written as the data comes, holds nothing but the head of the
// right output. With room for exactly all of it, the run succeeds.
TEST(ConversionRun, AWriteFileCutAnywhereIsAWriteErrorNeverSuccess) {
  struct Case {
    const char* label;
    std::string data;
    std::size_t readChunk;
    std::size_t writeChunk;
    bool everyCut;  // else only cuts near the ends and the block boundaries
  };
  const std::vector<Case> cases = {
      {"small, one read", kBom + "<a>x</a><b/>\0>"s, 0, 0, true},
      {"small, short reads and writes", kBom + "<a>x</a><b/>\0>"s, 3, 2, true},
      {"three blocks", largeData(), 0, 0, false},
      {"three blocks, odd reads, short writes", largeData(), 4093, 65521,
       false},
  };
  for (const Case& c : cases) {
    for (const bool add : {false, true}) {
      const std::string expected = referenceConversion(c.data, kBom, add);
      std::vector<std::size_t> rooms;
      if (c.everyCut) {
        for (std::size_t room = 0; room <= expected.size(); ++room) {
          rooms.push_back(room);
        }
      } else {
        rooms = {0, 1, 2, 3, 4};
        for (std::size_t k = 1; k * kCopyBlockSize < expected.size(); ++k) {
          for (std::size_t near : {k * kCopyBlockSize - 1, k * kCopyBlockSize,
                                   k * kCopyBlockSize + 1}) {
            rooms.push_back(near);
          }
        }
        for (std::size_t back : {2, 1, 0}) {
          rooms.push_back(expected.size() - back);
        }
      }
      for (const std::size_t room : rooms) {
        for (const WriteRoute route : kWriteRoutes) {
          SCOPED_TRACE(std::string(c.label) + (add ? ", add" : ", delete") +
                       ", room " + std::to_string(room) + ", " +
                       routeName(route));
          FakeFileSystem files;
          files.files["in"].content = c.data;
          files.files["out"] = writeFileFor(route, "earlier");
          files.readChunk = c.readChunk;
          files.writeChunk = c.writeChunk;
          files.failWrite = ENOSPC;
          files.failWriteAfter = room;
          FakeConsole console;
          const int status =
              run(files, console, {"-r=in", "-w=out", add ? "-t=0" : "-t=1"});
          const bool streamed = route == WriteRoute::kStreamed;
          if (room < expected.size()) {
            EXPECT_EQ(status, kExitInputOutputError);
            EXPECT_EQ(console.error,
                      failureLine(kMessageWriteError, "out", ENOSPC));
            EXPECT_EQ(files.files["out"].content,
                      streamed ? expected.substr(0, room) : "earlier");
          } else {
            EXPECT_EQ(status, kExitSuccess);
            EXPECT_EQ(console.error, "");
            EXPECT_EQ(files.files["out"].content, expected);
          }
          EXPECT_EQ(console.output, "");
          EXPECT_EQ(files.files["in"].content, c.data);
          const std::vector<std::string> closings =
              streamed ? std::vector<std::string>{"out", "in"}
                       : std::vector<std::string>{"out", "in", "out"};
          EXPECT_EQ(files.closed, closings);
          EXPECT_EQ(files.openHandles(), 0U);
          EXPECT_EQ(files.temporaryFiles(), 0U);
        }
      }
    }
  }
}

// The mark of add mode goes out through the output buffer with the data,
// so in either mode every write but the last ends on a whole page of the
// file.
TEST(ConversionRun, WritesEndOnWholePagesInEitherMode) {
  const std::string data = largeData();
  for (const bool add : {false, true}) {
    SCOPED_TRACE(add ? "add" : "delete");
    FakeFileSystem files;
    files.files["in"].content = data;
    FakeConsole console;
    EXPECT_EQ(run(files, console, {"-r=in", "-w=out", add ? "-t=0" : "-t=1"}),
              kExitSuccess);
    EXPECT_EQ(files.files["out"].content, referenceConversion(data, kBom, add));
    ASSERT_GE(files.writeEnds.size(), 3U);
    for (std::size_t k = 0; k + 1 < files.writeEnds.size(); ++k) {
      EXPECT_EQ(files.writeEnds[k] % kCopyPageSize, 0U)
          << "write " << k << " ends at " << files.writeEnds[k];
    }
  }
}

// A read file that fails after `cut` bytes, for every cut up to and
// including the end, where the failing read is the one that would have
// seen the end of the data: always the read error, never success; a new
// write file does not appear, an existing one keeps its earlier content,
// and a device holds the head of the right output, nothing else.
TEST(ConversionRun, AReadFailingAnywhereIsAReadErrorNeverSuccess) {
  const std::string data = kBom + "<a>x</a><b/>\0>"s;
  for (const bool add : {false, true}) {
    for (const std::size_t chunk : {0, 1, 4}) {
      for (std::size_t cut = 0; cut <= data.size(); ++cut) {
        for (const bool existing : {false, true}) {
          for (const WriteRoute route : kWriteRoutes) {
            if (!existing && route != WriteRoute::kReplaced) continue;
            SCOPED_TRACE(std::string(add ? "add" : "delete") + ", chunk " +
                         std::to_string(chunk) + ", cut " +
                         std::to_string(cut) + ", " +
                         (existing ? routeName(route) : "new"));
            FakeFileSystem files;
            files.files["in"].content = data;
            if (existing) files.files["out"] = writeFileFor(route, "earlier");
            files.readChunk = chunk;
            files.failRead = EIO;
            files.failReadAfter = cut;
            FakeConsole console;
            EXPECT_EQ(
                run(files, console, {"-r=in", "-w=out", add ? "-t=0" : "-t=1"}),
                kExitInputOutputError);
            EXPECT_EQ(console.error, failureLine(kMessageReadError, "in", EIO));
            EXPECT_EQ(console.output, "");
            if (!existing) {
              EXPECT_FALSE(files.created("out"));
              EXPECT_EQ(files.closed, (std::vector<std::string>{"in", "out"}));
            } else if (route == WriteRoute::kStreamed) {
              const std::string& written = files.files["out"].content;
              EXPECT_TRUE(
                  referenceConversion(data, kBom, add).starts_with(written))
                  << written;
              EXPECT_EQ(files.closed, (std::vector<std::string>{"out", "in"}));
            } else {
              EXPECT_EQ(files.files["out"].content, "earlier");
              EXPECT_EQ(files.closed,
                        (std::vector<std::string>{"out", "in", "out"}));
            }
            EXPECT_EQ(files.openHandles(), 0U);
            EXPECT_EQ(files.temporaryFiles(), 0U);
          }
        }
      }
    }
  }
}

// In delete mode the first bytes are read on their own, to look for the
// mark; when they are not the mark they are data, and a read failing later
// must not lose them. A device takes the data as it comes, so what reached
// it before the failure can be seen whole.
TEST(ConversionRun, HeadBytesAlreadyReadAreWrittenWhenALaterReadFails) {
  struct Case {
    const char* label;
    std::size_t cut;
    std::size_t chunk;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"fails right after the head", 3, 0, "<a>\r\n"},
      {"fails one byte later", 4, 0, "<a>\r\nx"},
      {"head in single bytes", 3, 1, "<a>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFileSystem files;
    files.files["in"].content = "<a>xyz";
    files.files["out"] = writeFileFor(WriteRoute::kStreamed, "earlier");
    files.readChunk = c.chunk;
    files.failRead = EIO;
    files.failReadAfter = c.cut;
    FakeConsole console;
    EXPECT_EQ(run(files, console, {"-r=in", "-w=out"}), kExitInputOutputError);
    EXPECT_EQ(console.error, failureLine(kMessageReadError, "in", EIO));
    EXPECT_EQ(files.files["out"].content, c.written);
  }
}

// When one fault leads to others (a full disk, then a close that fails
// too), the first is the one reported: the later ones would hide why.
TEST(ConversionRun, TheFirstOfSeveralFaultsIsTheOneReported) {
  struct Case {
    const char* label;
    void (*inject)(FakeFileSystem&);
    std::string line;
  };
  const std::vector<Case> cases = {
      {"write, then both closes",
       [](FakeFileSystem& f) {
         f.failWrite = ENOSPC;
         f.failWriteAfter = 2;
         f.failCloseOfWriteFile = EIO;
         f.failCloseOfReadFile = EBADF;
       },
       failureLine(kMessageWriteError, "out", ENOSPC)},
      {"read, then both closes",
       [](FakeFileSystem& f) {
         f.failRead = EIO;
         f.failReadAfter = 5;
         f.failCloseOfWriteFile = ENOSPC;
         f.failCloseOfReadFile = EBADF;
       },
       failureLine(kMessageReadError, "in", EIO)},
      // The temporary file is closed last, as it then takes the write
      // file's place; an earlier write file is closed first.
      {"close of the read file, then of the temporary file",
       [](FakeFileSystem& f) {
         f.failCloseOfWriteFile = EDQUOT;
         f.failCloseOfReadFile = EBADF;
       },
       failureLine(kMessageReadError, "in", EBADF)},
      {"close of the earlier write file, then of the read file",
       [](FakeFileSystem& f) {
         f.files["out"].content = "earlier";
         f.failCloseOfWriteFile = EDQUOT;
         f.failCloseOfReadFile = EBADF;
       },
       failureLine(kMessageWriteError, "out", EDQUOT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFileSystem files;
    files.files["in"].content = kBom + "<a>b</a>";
    c.inject(files);
    FakeConsole console;
    EXPECT_EQ(run(files, console, {"-r=in", "-w=out"}), kExitInputOutputError);
    EXPECT_EQ(console.error, c.line);
    EXPECT_EQ(files.openHandles(), 0U);
  }
}

TEST(ConversionRun, RefusesToWriteOverTheFileItReads) {
  for (const char* writeName : {"in", "link-to-in"}) {
    SCOPED_TRACE(writeName);
    FakeFileSystem files;
    files.files["in"].content = kBom + "<keep>";
    files.links["link-to-in"] = "in";
    FakeConsole console;
    const std::string option = "-w="s + writeName;
    EXPECT_EQ(run(files, console, {"-r=in", option.c_str()}),
              kExitCannotOpenWriteFile);
    EXPECT_EQ(files.files["in"].content, kBom + "<keep>");
    EXPECT_EQ(console.error, std::string(kMessageSameFile) + " " + writeName +
                                 ": is the read file\r\n");
    EXPECT_EQ(console.errorKinds, "MMNMR\n");
    EXPECT_EQ(files.openHandles(), 0U);
  }
}

// Names are neither cut nor refused by length: the file system alone says
// what is too long, and its reason is the one shown.
TEST(ConversionRun, NamesOfAnyLengthReachTheFileSystemWhole) {
  const std::string readName(5000, 'r');
  const std::string writeName = std::string(4000, 'w') + "\xE9\x9B\xA8";
  FakeFileSystem files;
  files.files[readName].content = kBom + kT1;
  files.files[readName.substr(0, 255)].content = "decoy";
  FakeConsole console;
  const std::string readOption = "-r=" + readName;
  const std::string writeOption = "-w=" + writeName;
  EXPECT_EQ(run(files, console, {readOption.c_str(), writeOption.c_str()}),
            kExitSuccess);
  EXPECT_EQ(files.files[writeName].content, kT1 + "\r\n");
  EXPECT_EQ(files.files.size(), 3U);

  files.failOpenForWriting = ENAMETOOLONG;
  EXPECT_EQ(run(files, console, {readOption.c_str(), writeOption.c_str()}),
            kExitCannotOpenWriteFile);
  char reason[256];
  describeError(ENAMETOOLONG, reason, sizeof reason);
  EXPECT_EQ(console.error, std::string(kMessageCannotOpenWriteFile) + " " +
                               writeName + ": " + reason + "\r\n");
  EXPECT_EQ(files.openHandles(), 0U);
}

TEST(ConversionRun, LostStandardOutputIsAFailure) {
  struct Case {
    std::vector<const char*> arguments;
    int status;
  };
  const std::vector<Case> cases = {
      {{"-h"}, kExitInputOutputError},
      {{}, kExitNoReadFileName},
      {{"-r=in"}, kExitNoWriteFileName},
      {{"-r=in", "-w=out"}, kExitSuccess},  // nothing written to it
  };
  for (const Case& c : cases) {
    FakeFileSystem files;
    files.files["in"].content = "x";
    FakeConsole console;
    console.failOutput = ENOSPC;
    EXPECT_EQ(run(files, console, c.arguments), c.status);
    if (c.status != kExitSuccess) {
      EXPECT_TRUE(console.error.starts_with(std::string(kMessageWriteError) +
                                            " (standard output): "))
          << console.error;
      EXPECT_EQ(console.errorKinds, "MMMMR\n");
    } else {
      EXPECT_EQ(console.error, "");
    }
  }
}

}  // namespace
}  // namespace dorvaxel
