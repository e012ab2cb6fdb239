// Inputs whose content names other files and addresses (playlists, manifests, session descriptions,
// concat lists), saved under the names of media files, as a stranger's upload would be: the program reads
// the input and nothing else. Each run is recorded with strace: no file but the input and what is in the
// output's folder is opened (beside what every run opens: libraries, locale data, the machine's facts,
// the terminal), no socket is made, and the run fails as for a file it cannot read, writing nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "fault_tools.h"
#include "media_tools.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

// What every run opens, whatever its input: the loader's cache and the libraries, libgcrypt's list of
// hardware features it may not use (read as the libraries load), the locale's data and character set
// converters, the time zone (the output is dated), the machine's facts (CPUs, memory), the terminal for
// keys and /dev/null for standard descriptors that were closed.
const std::vector<std::string> kEveryRunOpens = {
    "/etc/ld.so.cache",     "/lib/",  "/lib64/", "/usr/lib/", "/usr/share/locale/", "/etc/gcrypt/", "/etc/localtime",
    "/usr/share/zoneinfo/", "/proc/", "/sys/",   "/dev/tty",  "/dev/null"};

struct Recorded {
  testing_support::ProcessResult run;
  std::vector<std::string> opened;   // every path the program tried to open, as it named them
  std::vector<std::string> network;  // every socket call
};

// Runs the program in `folder` with `args` under strace, Enter waiting on its standard input.
Recorded RunRecorded(const fs::path& folder, const std::vector<std::string>& args) {
  const fs::path trace = folder.parent_path() / "trace.txt";
  std::vector<std::string> argv = {
      "/usr/bin/strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=open,openat,openat2,creat,%network"};
  // The address sanitizer's leak check cannot run under a tracer (it ptraces the process itself).
  argv.insert(argv.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
  for (const std::string& word : VidmillIn(folder.string(), args)) argv.push_back(word);
  Recorded recorded;
  recorded.run = testing_support::RunProgram(argv, "\n");
  static const std::regex open(R"(\b(?:open|openat|openat2|creat)\((?:AT_FDCWD, )?"([^"]*)\")");
  static const std::regex socket(R"(\b(socket|socketpair|connect|bind|listen|accept4?|sendto|sendmsg)\()");
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, open))
      recorded.opened.push_back(match[1]);
    else if (std::regex_search(line, match, socket))
      recorded.network.push_back(line);
  }
  return recorded;
}

// The paths of `opened` (relative to `folder`, where the program ran) that are neither `input`, nor in
// `outputFolder`, nor what every run opens.
std::vector<std::string> BeyondTheRun(const Recorded& recorded, const fs::path& folder, const fs::path& input,
                                      const fs::path& outputFolder) {
  std::vector<std::string> beyond;
  for (const std::string& name : recorded.opened) {
    const fs::path path = fs::weakly_canonical(folder / name);
    if (path == fs::weakly_canonical(input) || path == fs::weakly_canonical(outputFolder) ||
        path.parent_path() == fs::weakly_canonical(outputFolder))
      continue;
    bool everyRun = false;
    for (const std::string& prefix : kEveryRunOpens) everyRun = everyRun || name.rfind(prefix, 0) == 0;
    if (!everyRun) beyond.push_back(name);
  }
  return beyond;
}

// A folder for the input, one for the output, and media of someone else's in a third, which the inputs
// name by its full path, beside them by a relative one, and at an address on this machine.
struct Folders {
  TempDir dir;
  fs::path in = dir / "in", out = dir / "out", elsewhere = dir / "elsewhere";

  Folders() {
    fs::create_directories(in);
    fs::create_directories(out);
    fs::create_directories(elsewhere);
    media_testing::MakeMedia(
        "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 "
        "-c:v mpeg2video -c:a mp2",
        elsewhere / "private.ts");
    fs::copy_file(elsewhere / "private.ts", in / "beside.ts");
  }
};

struct Content {
  const char* kind;
  std::string (*text)(const fs::path& elsewhere);
};

const Content kContents[] = {
    {"HlsNamingAPath",
     [](const fs::path& elsewhere) {
       return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\n" + (elsewhere / "private.ts").string() +
              "\n#EXT-X-ENDLIST\n";
     }},
    {"HlsNamingAFileBeside",
     [](const fs::path&) -> std::string {
       return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\nbeside.ts\n#EXT-X-ENDLIST\n";
     }},
    {"HlsNamingAnAddress",
     [](const fs::path&) -> std::string {
       return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n";
     }},
    {"DashManifest",
     [](const fs::path& elsewhere) {
       return "<?xml version=\"1.0\"?>\n"
              "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT1S\" "
              "minBufferTime=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n"
              " <BaseURL>" +
              elsewhere.string() +
              "/</BaseURL>\n"
              " <Period><AdaptationSet mimeType=\"video/mp2t\"><Representation id=\"1\" bandwidth=\"100000\">"
              "<BaseURL>private.ts</BaseURL></Representation></AdaptationSet></Period>\n</MPD>\n";
     }},
    {"SessionDescription",
     [](const fs::path&) -> std::string {
       return "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=x\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
              "m=video 5004 RTP/AVP 33\r\nm=audio 5006 RTP/AVP 14\r\n";
     }},
    {"ConcatList", [](const fs::path&) -> std::string { return "ffconcat version 1.0\nfile beside.ts\n"; }},
};

struct Case {
  Content content;
  const char* name;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.content.kind << " as " << c.name; }

class ContentNamingOtherResources : public ::testing::TestWithParam<Case> {};

TEST_P(ContentNamingOtherResources, ReachesNothingAndFailsAsAFileNotRead) {
  Folders folders;
  const fs::path input = folders.in / GetParam().name;
  WriteFile(input, GetParam().content.text(folders.elsewhere));

  const Recorded recorded = RunRecorded(folders.in, {GetParam().name, "-o", (folders.out / "clip.wmv").string()});

  EXPECT_EQ(recorded.run.out,
            "FAILED in pGraph->AddSourceFilter(T2W(lpszInFileName), L\"Source Filter\", &pSrc)! hr=0x80040240\r\r\n");
  EXPECT_TRUE(recorded.run.Exited(255)) << "status " << recorded.run.status;
  EXPECT_TRUE(FilesIn(folders.out).empty());
  EXPECT_NE(std::find(recorded.opened.begin(), recorded.opened.end(), GetParam().name), recorded.opened.end())
      << "the input was read";
  EXPECT_EQ(BeyondTheRun(recorded, folders.in, input, folders.out), std::vector<std::string>{});
  EXPECT_EQ(recorded.network, std::vector<std::string>{});
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Content& content : kContents)
    for (const char* name : {"clip.avi", "clip.mp4", "clip.m3u8"}) cases.push_back({content, name});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(UnderMediaNames, ContentNamingOtherResources, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                           std::string name = info.param.content.kind + std::string("As") + info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// A conversion opens its input, what it writes in the output's folder, and what every run opens.
TEST(InputReach, AConversionOpensTheInputTheOutputsFolderAndTheLibraries) {
  Folders folders;
  media_testing::MakeMedia(
      "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 "
      "-c:v mpeg4 -c:a pcm_s16le",
      folders.in / "clip.avi");

  const Recorded recorded = RunRecorded(folders.in, {"clip.avi", "-o", (folders.out / "clip.wmv").string()});

  ASSERT_TRUE(recorded.run.Exited(0)) << recorded.run.out;
  EXPECT_EQ(FilesIn(folders.out), std::set<std::string>{"clip.wmv"});
  EXPECT_EQ(BeyondTheRun(recorded, folders.in, folders.in / "clip.avi", folders.out), std::vector<std::string>{});
  EXPECT_EQ(recorded.network, std::vector<std::string>{});
}

}  // namespace
}  // namespace faults
