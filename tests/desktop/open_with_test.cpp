// vidmill started as a file manager starts it from "Open With": the installed desktop entry's Exec line
// given the file's path, run from the user's home on a terminal of its own, as a terminal emulator runs
// it (Terminal=true). The window's life: the progress line, the output beside the input, the window
// closing by itself when done, staying with the report until Enter when the file is not media, and
// closed by the user midway. And the types the entry is offered for: files of each kind, as the
// desktop's MIME database names them, are offered vidmill and converted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>

#include "desktop_entry.h"
#include "fault_tools.h"
#include "installed_tree.h"
#include "media_tools.h"

namespace desktop_testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing_support::PtyProcess;
using testing_support::TempDir;

// The installed entry's command for `file`, to be run on a terminal (the entry must ask for one) in the
// user's `home`: env -C changes folder, then finds the program on PATH as a terminal emulator does.
std::vector<std::string> OpenWithVidmill(const std::string& home, const std::string& file) {
  const auto entry = ReadDesktopEntry(InstalledPrefix() + "/share/applications/vidmill.desktop");
  EXPECT_EQ(entry.at("Terminal"), "true") << "a terminal window is what shows the progress and the report";
  std::vector<std::string> command = {"/usr/bin/env", "-C", home};
  for (const std::string& arg : CommandFor(entry.at("Exec"), file)) command.push_back(arg);
  return command;
}

// A user's home, where the file manager runs, and a folder of videos with a name a user would give it.
class OpenWith : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(videos_);
  }

  std::vector<std::string> Launch(const std::string& file) { return OpenWithVidmill(home_, file); }

  TempDir dir_;
  const std::string home_ = dir_ / "home";
  const std::string videos_ = dir_ / "Vidéos d'été";
};

// Spaces, UTF-8 and a byte that is not UTF-8 (an old camera's Latin-1 name).
const std::string kClipName = "Urlaub am Meer – Tag 1 caf\xe9.mp4";

TEST_F(OpenWith, ConvertsTheFileBesideItThenTheWindowClosesByItself) {
  const std::string clip = videos_ + "/" + kClipName;
  media_testing::MakeMedia(
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=duration=2 "
      "-c:v mpeg4 -c:a aac",
      clip);
  PtyProcess window(Launch(clip), SessionEnvironment(home_));
  window.ReadToEnd();
  ASSERT_TRUE(faults::EndsWithin(window.pid(), seconds(5))) << "it waits: " << window.output();
  const int status = window.Wait();

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << window.output();
  EXPECT_TRUE(std::regex_search(window.output(), std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d / 00:00:02\\.00 ")))
      << "no progress line: " << window.output();
  EXPECT_EQ(faults::FilesIn(videos_), (std::set<std::string>{kClipName, kClipName + ".wmv"}));
  EXPECT_TRUE(fs::is_empty(home_)) << "nothing is written where the file manager runs";
  const auto probed = media_testing::Probe(clip + ".wmv");
  EXPECT_EQ(probed.formatName, "asf");
  EXPECT_EQ(probed.Count("video"), 1);
  EXPECT_EQ(probed.Count("audio"), 1);
}

TEST_F(OpenWith, KeepsTheReportOfAFileThatIsNotMediaUntilEnter) {
  const std::string notes = videos_ + "/Notizen für Mai.mp4";
  testing_support::WriteFile(notes, "not a video, whatever its name says\n");
  PtyProcess window(Launch(notes), SessionEnvironment(home_));
  ASSERT_TRUE(window.WaitFor(
      "FAILED in pGraph->AddSourceFilter(T2W(lpszInFileName), L\"Source Filter\", &pSrc)! hr=0x80040240"))
      << window.output();

  window.Type("x");  // a key that is not Enter
  EXPECT_FALSE(faults::EndsWithin(window.pid(), seconds(2))) << "the window closed before Enter";
  window.Type("\r");  // Enter, as the terminal sends it
  window.ReadToEnd();
  ASSERT_TRUE(faults::EndsWithin(window.pid(), seconds(5))) << "Enter did not end it";
  const int status = window.Wait();

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "status " << status;
  EXPECT_EQ(faults::FilesIn(videos_), (std::set<std::string>{"Notizen für Mai.mp4"})) << "nothing written";
}

TEST_F(OpenWith, ClosingTheWindowMidwayKeepsWhatWasConverted) {
  const std::string clip = videos_ + "/" + kClipName;
  fs::copy_file(faults::LongClip(), clip);
  PtyProcess window(Launch(clip), SessionEnvironment(home_));
  ASSERT_TRUE(faults::WaitForPosition(window, 2)) << window.output();

  window.Hangup();  // the terminal emulator goes, and the kernel hangs its terminal up
  const int status = window.Wait();

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << "status " << status;
  EXPECT_EQ(faults::FilesIn(videos_), (std::set<std::string>{kClipName, kClipName + ".wmv"}));
  const std::string output = clip + ".wmv";
  EXPECT_EQ(media_testing::Probe(output).formatName, "asf");
  EXPECT_LT(media_testing::PictureSpan(output), faults::kLongClipSeconds - 1) << "stopped midway";
  EXPECT_EQ(media_testing::DecodeErrors(output), "");
}

// One kind of video file: how ffmpeg makes it, and the name it is saved under.
struct Kind {
  const char* name;
  const char* ffmpeg;  // inputs and codecs
  const char* file;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

constexpr const char* kPicture = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 ";
constexpr const char* kSound = "-f lavfi -i sine=duration=1:sample_rate=48000 ";

class OfferedFor : public ::testing::TestWithParam<Kind> {};

// The type the MIME database gives the file is one the installed entry is registered for, as GLib's
// launcher (the one GNOME, Xfce, Cinnamon and MATE file managers use) sees it; run as "Open With" runs
// it, vidmill converts the file.
TEST_P(OfferedFor, AFileOfThisKindAndConvertsIt) {
  TempDir dir;
  const std::string home = dir / "home", file = dir / GetParam().file;
  fs::create_directories(home);
  media_testing::MakeMedia(std::string(kPicture) + kSound + GetParam().ffmpeg + " -shortest", file);

  const auto type = media_testing::Shell(SessionEnv(home) + " gio info -a standard::content-type " +
                                         media_testing::Quoted(file) + " | sed -n 's/^ *standard::content-type: //p'");
  ASSERT_EQ(type.status, 0) << type.output;
  const std::string mime = type.output.substr(0, type.output.find('\n'));
  const auto handlers = media_testing::Shell(SessionEnv(home) + " gio mime " + media_testing::Quoted(mime));
  EXPECT_NE(handlers.output.find("\tvidmill.desktop\n"), std::string::npos)
      << GetParam().file << " is " << mime << ": " << handlers.output;

  PtyProcess window(OpenWithVidmill(home, file), SessionEnvironment(home));
  window.ReadToEnd();
  const int status = window.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << window.output();
  EXPECT_EQ(media_testing::Probe(file + ".wmv").formatName, "asf");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OfferedFor,
    ::testing::Values(Kind{"Mp4", "-c:v libx264 -c:a aac", "phone.mp4"},
                      Kind{"QuickTime", "-c:v mjpeg -c:a pcm_s16le", "camera.MOV"},
                      Kind{"ThreeGpp", "-c:v h263 -s 176x144 -c:a aac -ar 16000 -ac 1", "old phone.3gp"},
                      Kind{"Avi", "-c:v mpeg4 -c:a libmp3lame", "clip.avi"},
                      Kind{"Matroska", "-c:v libx264 -c:a libvorbis", "film.mkv"},
                      Kind{"WebM", "-c:v libvpx -deadline realtime -cpu-used 8 -c:a libopus", "download.webm"},
                      Kind{"TransportStream", "-c:v mpeg2video -c:a mp2", "00001.MTS"},
                      Kind{"MpegProgramStream", "-c:v mpeg2video -c:a mp2 -f vob", "VTS_01_1.VOB"},
                      Kind{"Flash", "-c:v flv -c:a libmp3lame -ar 44100", "stream.flv"},
                      Kind{"WindowsMedia", "-c:v wmv2 -c:a wmav2", "old.wmv"},
                      Kind{"Asf", "-c:v msmpeg4 -c:a wmav2", "old.asf"},
                      Kind{"Ogg", "-c:v libtheora -c:a libvorbis", "free.ogv"},
                      Kind{"Dv", "-s 720x576 -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2", "tape.dv"},
                      Kind{"Mxf", "-c:v mpeg2video -c:a pcm_s16le", "broadcast.mxf"},
                      Kind{"RealMedia", "-c:v rv20 -c:a ac3", "old.rm"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace desktop_testing
