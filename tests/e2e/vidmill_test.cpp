// The vidmill program converting real files: what it prints, how it exits, what it leaves behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "media_tools.h"
#include "process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using media_testing::MakeMedia;
using media_testing::Probe;
using testing_support::RunProgram;
using testing_support::TempDir;

// The program's path, kept as a string so that it can be quoted and joined into shell scripts.
const std::string kVidmill = VIDMILL;

// Audio and video sources of a given length, for ffmpeg.
std::string Sources(double seconds, const std::string& size = "320x240") {
  // std::to_string of a double keeps six decimals, so Sources(2) gives durations of "2.000000",
  // which ffmpeg reads as 2 s.
  const std::string d = std::to_string(seconds);
  // The testsrc2 picture runs at 30 frames a second, so Sources(2) yields the 60 frames checked
  // below; -ac 2 makes the sine sound stereo.
  return "-f lavfi -i testsrc2=size=" + size + ":rate=30:duration=" + d +
         " -f lavfi -i sine=frequency=440:duration=" + d + " -ac 2";
}

// Lists only the folder's own entries, dot files included, as a set so that comparisons ignore
// order and a leftover hidden file shows up.
std::set<std::string> FilesIn(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  return names;
}

// The shell changes into the folder and then execs the program, so the exit status is the
// program's own; the single newline given as input is what a failing run reads to acknowledge its
// report (see stdinOffset below).
testing_support::ProcessResult Vidmill(const TempDir& dir, std::vector<std::string> args,
                                       const std::vector<std::string>& env = {}) {
  // Names are given relative to the folder, as a user in it would type them.
  std::string script =
      "cd " + media_testing::Quoted(dir.path().string()) + " && exec " + media_testing::Quoted(kVidmill);
  // Quoting each argument keeps spaces and empty strings intact: {"clip.avi", "-o", ""} still
  // passes an empty output name.
  for (const std::string& arg : args) script += " " + media_testing::Quoted(arg);
  return RunProgram({"/bin/sh", "-c", script}, "\n", env);
}

TEST(Vidmill, ConvertsAnAviAndEndsOnItsLastProgressText) {
  TempDir dir;
  MakeMedia(Sources(2) + " -c:v mpeg4 -q:v 2 -c:a pcm_s16le", dir / "clip.avi");

  const auto result = Vidmill(dir, {"clip.avi"});

  EXPECT_TRUE(result.Exited(0)) << result.out;
  EXPECT_EQ(result.err, "");
  // Zero or more progress texts with no line breaks in between, each showing the 2 s total, and
  // nothing else; an error text or stray newline fails the match.
  EXPECT_TRUE(std::regex_match(result.out, std::regex("(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d / 00:00:02\\.00 )*")))
      << "only progress texts, one after another: " << result.out;
  // An exact set also proves that no hidden or temporary file was left next to the output.
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"clip.avi", "clip.avi.wmv"}));

  const auto probed = Probe(dir / "clip.avi.wmv");
  ASSERT_TRUE(probed.ok);
  EXPECT_EQ(probed.formatName, "asf");
  ASSERT_EQ(probed.Count("video"), 1);
  ASSERT_EQ(probed.Count("audio"), 1);
  EXPECT_EQ(probed.Stream("video")->codecName, "wmv2");
  EXPECT_EQ(probed.Stream("video")->width, 320);
  // 2 s at 30 frames a second.
  EXPECT_EQ(probed.Stream("video")->frames, 60);
  EXPECT_EQ(probed.Stream("audio")->codecName, "wmav2");
  // The span may be off by at most one frame at 30 frames a second.
  EXPECT_NEAR(media_testing::PictureSpan(dir / "clip.avi.wmv"), 2.0, 1.0 / 30);
  EXPECT_EQ(media_testing::DecodeErrors(dir / "clip.avi.wmv"), "");
}

// Each failure through the real framework: its report, exit 255, nothing written.
struct Failure {
  // Used as the test's name by PrintTo and by the name generator of the instantiation.
  const char* name;
  std::vector<std::string> args;
  // The expected report without its line ending; the test appends "\r\r\n".
  std::string report;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

// Report prefixes; each case adds "! hr=" and the status it expects.
const std::string kAddSource = "FAILED in pGraph->AddSourceFilter(T2W(lpszInFileName), L\"Source Filter\", &pSrc)";
const std::string kSetOutput =
    "FAILED in pBuild->SetOutputFileName(&MEDIASUBTYPE_Asf, T2W(lpszOutFileName), &pAsfWriter, NULL)";
const std::string kRender = "FAILED in pBuild->RenderStream(NULL, NULL, pSrc, NULL, pAsfWriter)";

class Failures : public ::testing::TestWithParam<Failure> {
 protected:
  // Every case gets the same folder: inputs of each kind (both streams, video only, sound only,
  // text), a hard link sharing clip.avi's file, and a subfolder to name as input or output.
  void SetUp() override {
    MakeMedia(Sources(1) + " -c:v mpeg4 -c:a pcm_s16le", dir_ / "clip.avi");
    MakeMedia("-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v mpeg4", dir_ / "video-only.avi");
    MakeMedia("-f lavfi -i sine=duration=1 -c:a pcm_s16le", dir_ / "audio-only.wav");
    MakeMedia("-f lavfi -i sine=duration=1 -c:a libmp3lame", dir_ / "song-without-cover.mp3");
    testing_support::WriteFile(dir_ / "notes.txt", "these are not moving pictures\n");
    // same.avi and clip.avi are then one file under two names, which is what
    // OutputIsAHardLinkOfTheInput needs.
    ASSERT_EQ(link((dir_ / "clip.avi").c_str(), (dir_ / "same.avi").c_str()), 0);
    fs::create_directory(dir_.path() / "folder");
  }
  TempDir dir_;
};

TEST_P(Failures, AreReportedAndLeaveNothingBehind) {
  // Taken after SetUp, so the comparison below catches anything the run adds, including hidden
  // files.
  const std::set<std::string> before = FilesIn(dir_);
  // The input's bytes, so that cases naming the input as the output can prove it was not
  // overwritten.
  const std::string input = testing_support::ReadFile(dir_ / "clip.avi");

  const auto result = Vidmill(dir_, GetParam().args);

  EXPECT_EQ(result.out, GetParam().report + "\r\r\n");
  EXPECT_TRUE(result.Exited(255)) << "status " << result.status;
  EXPECT_EQ(result.stdinOffset, 1) << "the report is acknowledged by one character";
  EXPECT_EQ(FilesIn(dir_), before) << "no output, no hidden file";
  EXPECT_EQ(testing_support::ReadFile(dir_ / "clip.avi"), input) << "the input is untouched";
}

// "nowhere" does not exist in the folder, and "./clip.avi" names the input by a different spelling
// than the argument before it.
INSTANTIATE_TEST_SUITE_P(
    RealFramework, Failures,
    ::testing::Values(
        Failure{"MissingInput", {"missing.avi"}, kAddSource + "! hr=0x80070002"},
        Failure{"MissingInputFolder", {"nowhere/clip.avi"}, kAddSource + "! hr=0x80070003"},
        Failure{"InputIsAFolder", {"folder"}, kAddSource + "! hr=0x80070005"},
        Failure{"NotMedia", {"notes.txt"}, kAddSource + "! hr=0x80040240"},
        Failure{"VideoOnly", {"video-only.avi"}, kRender + "! hr=0x80004005"},
        Failure{"AudioOnly", {"audio-only.wav"}, kRender + "! hr=0x80004005"},
        Failure{"SongWithoutCover", {"song-without-cover.mp3"}, kRender + "! hr=0x80004005"},
        Failure{"EmptyOutputName", {"clip.avi", "-o", ""}, kSetOutput + "! hr=0x80070057"},
        Failure{"MissingOutputFolder", {"clip.avi", "-o", "nowhere/out.wmv"}, kSetOutput + "! hr=0x80070003"},
        Failure{"OutputIsAFolder", {"clip.avi", "-o", "folder"}, kSetOutput + "! hr=0x80070005"},
        Failure{"OutputIsTheInput", {"clip.avi", "-o", "./clip.avi"}, kSetOutput + "! hr=0x80070020"},
        Failure{"OutputIsAHardLinkOfTheInput", {"clip.avi", "-o", "same.avi"}, kSetOutput + "! hr=0x80070020"}),
    [](const auto& info) { return std::string(info.param.name); });

// The naming rules, seen from the files a run writes.
TEST(Naming, TheOutputComesFromTheFirstInputAndTheConversionFromTheLast) {
  TempDir dir;
  MakeMedia(Sources(1) + " -c:v mpeg4 -c:a pcm_s16le", dir / "a.avi");
  MakeMedia(Sources(3) + " -c:v mpeg4 -c:a pcm_s16le", dir / "b.avi");

  // a.avi lasts 1 s and b.avi 3 s, so the output's length tells which input was converted.
  const auto result = Vidmill(dir, {"a.avi", "b.avi"});

  EXPECT_TRUE(result.Exited(0)) << result.out;
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"a.avi", "b.avi", "a.avi.wmv"}));
  EXPECT_NEAR(media_testing::PictureSpan(dir / "a.avi.wmv"), 3.0, 0.1) << "converted from b.avi";
}

// The environment that puts a program in locale `name` ("tr_TR.UTF-8"): LC_ALL, and LOCPATH to the
// locale compiled into `folder` from the system's sources (package locales) when the system has not
// compiled it (scripts/install-deps does). Empty when neither works.
std::vector<std::string> LocaleEnvironment(const std::string& name, const TempDir& folder) {
  // A locale that cannot be set shows up as text on standard error from locale, so only a clean
  // exit with nothing there counts as working.
  const auto works = [](const std::vector<std::string>& env) {
    const auto charmap = RunProgram({"/usr/bin/locale", "charmap"}, "", env);
    return charmap.Exited(0) && charmap.err.empty();
  };
  const std::vector<std::string> installed{"LC_ALL=" + name};
  if (works(installed)) return installed;
  // "tr_TR.UTF-8" splits into the source "tr_TR" and the charmap "UTF-8"; the compiled locale goes
  // to folder/tr_TR.UTF-8, the name LC_ALL uses.
  const std::size_t dot = name.find('.');
  // Its status is not checked: whether the compiled locale works is judged by running locale again
  // below.
  RunProgram({"/usr/bin/localedef", "-i", name.substr(0, dot), "-f", name.substr(dot + 1), folder / name});
  // With LOCPATH set, a library FFmpeg brings in (p11-kit) calls newlocale at start-up, and glibc keeps
  // its copy of the path for good: a sanitized program would report that as a leak of its own.
  testing_support::WriteFile(folder / "lsan.supp", "leak:__argz_add_sep\n");
  const std::vector<std::string> compiled{"LOCPATH=" + folder.path().string(), "LC_ALL=" + name,
                                          "LSAN_OPTIONS=suppressions=" + folder / "lsan.supp"};
  if (works(compiled)) return compiled;
  // Empty tells the caller to skip.
  return {};
}

// Option letters fold by ASCII rules in every locale, also where the locale lower-cases I otherwise.
struct OptionLocale {
  const char* name;
  const char* locale;
  const char* lowerI;  // what the locale makes of I
};

void PrintTo(const OptionLocale& l, std::ostream* os) { *os << l.name; }

class UpperCaseOptions : public ::testing::TestWithParam<OptionLocale> {};

TEST_P(UpperCaseOptions, NameTheOutputAndTheInput) {
  TempDir locales;
  const std::vector<std::string> env = LocaleEnvironment(GetParam().locale, locales);
  if (env.empty()) GTEST_SKIP() << GetParam().locale << " is neither installed nor can localedef make it";
  // bash's ${x,,} lower-cases by the current locale, so "i" or the dotless i shows the locale is
  // really in effect.
  const auto lowered = RunProgram({"/bin/bash", "-c", "x=I; printf %s \"${x,,}\""}, "", env);
  ASSERT_EQ(lowered.out, GetParam().lowerI) << "the locale is in effect";

  TempDir dir;
  MakeMedia(Sources(1) + " -c:v mpeg4 -c:a pcm_s16le", dir / "clip.avi");
  const auto result = Vidmill(dir, {"-O", "out.wmv", "-I", "clip.avi"}, env);
  EXPECT_TRUE(result.Exited(0)) << result.out;
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"clip.avi", "out.wmv"}));
  EXPECT_EQ(Probe(dir / "out.wmv").formatName, "asf");
}

INSTANTIATE_TEST_SUITE_P(Naming, UpperCaseOptions,
                         ::testing::Values(OptionLocale{"CLocale", "C", "i"},
                                           // Turkish lower-cases I to a dotless i (U+0131).
                                           OptionLocale{"TurkishLocale", "tr_TR.UTF-8", "\xc4\xb1"}),
                         [](const auto& info) { return std::string(info.param.name); });

class ForeignNames : public ::testing::TestWithParam<const char*> {};

TEST_P(ForeignNames, ConvertInTheCLocale) {
  TempDir dir;
  const std::string name = GetParam();
  MakeMedia(Sources(1) + " -c:v mpeg4 -c:a pcm_s16le", dir / "clip.avi");
  // The file's name becomes the parameter's raw bytes, so in the C locale the program must carry
  // them through unchanged: the output is those same bytes plus ".wmv".
  fs::rename(dir / "clip.avi", dir / name);

  const auto result = Vidmill(dir, {name}, {"LC_ALL=C", "LANG=C"});

  EXPECT_TRUE(result.Exited(0)) << result.out;
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{name, name + ".wmv"}));
  EXPECT_EQ(Probe(dir / (name + ".wmv")).formatName, "asf");
}

INSTANTIATE_TEST_SUITE_P(Names, ForeignNames,
                         ::testing::Values("\xd0\xba\xd0\xbb\xd0\xb8\xd0\xbf \xc3\xa9\xe6\x98\xa0.avi",  // UTF-8
                                           "latin1-\xe9t\xe9.avi"),                                      // not UTF-8
                         [](const auto& info) {
                           // The parameters hold bytes that test names cannot contain, so names
                           // come from the index.
                           return info.index == 0 ? std::string("Utf8") : std::string("NotUtf8");
                         });

}  // namespace
