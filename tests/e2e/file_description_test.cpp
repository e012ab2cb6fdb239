// A file that tells the truth about itself: the tracks the source means to be played, the source's
// tags and chapters, the real bit rates in the header (read by players that seek by them), the WMV 8
// codec data's frame rate, and an identity of its own. Read back by ffprobe, mediainfo and MPlayer.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "media_tools.h"
#include "program_runs.h"
#include "temp_dir.h"

namespace {

using media_testing::MakeMedia;
using media_testing::Quoted;
using media_testing::Shell;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint64_t LittleEndian(const std::string& bytes, std::size_t at, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

// ASF object GUIDs as stored.
const std::string kFileProperties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
const std::string kStreamBitrates("\xCE\x75\xF8\x7B\x8D\x46\xD1\x11\x8D\x82\x00\x60\x97\xC9\xA2\xB2", 16);
const std::string kData("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string kSimpleIndex("\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB", 16);

// An ASF file's top-level objects and the objects in its header, each by its GUID (the first of a
// kind), read as the format defines them.
struct AsfObjects {
  std::map<std::string, std::string> header;
  std::map<std::string, std::string> top;
  int headerCount = 0;    // what the header object says it holds
  int headerObjects = 0;  // what it holds
};

AsfObjects ObjectsOf(const std::string& path) {
  const std::string file = ReadAll(path);
  AsfObjects objects;
  for (std::size_t at = 0; at + 24 <= file.size();) {
    const uint64_t size = LittleEndian(file, at + 16, 8);
    if (size < 24 || size > file.size() - at) break;
    const std::string object = file.substr(at, size);
    objects.top.emplace(object.substr(0, 16), object);
    if (at == 0) {
      objects.headerCount = static_cast<int>(LittleEndian(object, 24, 4));
      for (std::size_t in = 30; in + 24 <= object.size();) {
        const uint64_t inner = LittleEndian(object, in + 16, 8);
        if (inner < 24 || inner > object.size() - in) break;
        objects.header.emplace(object.substr(in, 16), object.substr(in, inner));
        ++objects.headerObjects;
        in += inner;
      }
    }
    at += size;
  }
  return objects;
}

// Tracks the source flags as its default are the ones converted, video and sound alike.
struct Container {
  const char* name;
  const char* file;
  std::string codecs;
};

void PrintTo(const Container& c, std::ostream* os) { *os << c.name; }

class DefaultTracks : public ::testing::TestWithParam<Container> {};

TEST_P(DefaultTracks, AreTheOnesConverted) {
  testing_support::TempDir dir;
  const std::string source = dir / GetParam().file;
  // Each track told apart by its size or rate: the first of each kind is not the default.
  MakeMedia(
      "-f lavfi -i testsrc2=size=160x90:rate=25:duration=2 -f lavfi -i testsrc2=size=320x180:rate=25:duration=2 "
      "-f lavfi -i sine=sample_rate=22050:duration=2 -f lavfi -i sine=sample_rate=44100:duration=2 "
      "-map 0 -map 1 -map 2 -map 3 " +
          GetParam().codecs +
          " -disposition:v:0 0 -disposition:v:1 default -disposition:a:0 0 -disposition:a:1 default",
      source);
  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, false));
  const media_testing::ProbedFile out = media_testing::Probe(output);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.Stream("video")->width, 320);
  EXPECT_EQ(out.Stream("audio")->sampleRate, 44100);
}

INSTANTIATE_TEST_SUITE_P(Containers, DefaultTracks,
                         ::testing::Values(Container{"Mkv", "two.mkv", "-c:v libx264 -c:a aac"},
                                           Container{"Mp4", "two.mp4", "-c:v libx264 -c:a aac"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The source's tags and chapters, as ffprobe and mediainfo read them back.
class Description : public ::testing::TestWithParam<Container> {};

TEST_P(Description, TagsAndChaptersAreCarried) {
  testing_support::TempDir dir;
  const std::string chapters = dir / "chapters.txt";
  std::ofstream(chapters) << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Opening\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Second part\n";
  const std::string source = dir / GetParam().file;
  MakeMedia("-f lavfi -i testsrc2=size=160x90:rate=25:duration=3 -f lavfi -i sine=duration=3 -i " + Quoted(chapters) +
                " -map 0 -map 1 -map_chapters 2 " + GetParam().codecs +
                " -metadata title='A title' -metadata artist='An artist' -metadata comment='A comment'"
                " -metadata copyright='(c) 2021 Someone' -metadata album='An album' -metadata genre=Documentary"
                " -metadata date=2021-05-03",
            source);
  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, false));

  const std::string probed =
      Shell("ffprobe -v error -show_entries format_tags:chapter=start_time:chapter_tags=title -of flat " +
            Quoted(output))
          .output;
  for (const char* tag :
       {"title=\"A title\"", "artist=\"An artist\"", "comment=\"A comment\"", "copyright=\"(c) 2021 Someone\"",
        "album=\"An album\"", "genre=\"Documentary\"", "WM_Year=\"2021\""})
    EXPECT_NE(probed.find(std::string("format.tags.") + tag), std::string::npos) << tag << " in\n" << probed;
  EXPECT_NE(probed.find("chapters.chapter.0.tags.title=\"Opening\""), std::string::npos) << probed;
  EXPECT_NE(probed.find("chapters.chapter.1.tags.title=\"Second part\""), std::string::npos) << probed;
  EXPECT_EQ(probed.find("chapters.chapter.2."), std::string::npos) << probed;
  // The second chapter starts where its pictures do: at 1.5 s on the source's clock.
  const double moved = media_testing::VideoFrameTimes(output).front() - media_testing::VideoFrameTimes(source).front();
  std::smatch start;
  ASSERT_TRUE(std::regex_search(probed, start, std::regex("chapters.chapter.1.start_time=\"([0-9.]+)\"")));
  EXPECT_NEAR(std::stod(start[1]) - moved, 1.5, 0.002);

  const std::string info =
      Shell(
          "mediainfo --Inform='General;%Title%|%Performer%|%Album%|%Genre%|%Recorded_Date%|%Copyright%|%Description%'" +
          std::string(" ") + Quoted(output))
          .output;
  EXPECT_EQ(info, "A title|An artist|An album|Documentary|2021|(c) 2021 Someone|A comment\n");
}

INSTANTIATE_TEST_SUITE_P(Containers, Description,
                         ::testing::Values(Container{"Mkv", "tagged.mkv", "-c:v libx264 -c:a aac"},
                                           Container{"Mp4", "tagged.mp4", "-c:v libx264 -c:a aac"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where MPlayer's own ASF demuxer shows its first picture after `-ss seconds` (its times count from the
// file's preroll, the same for every seek).
double MplayerLandsAt(const std::string& path, int seconds) {
  const std::string out = Shell(
                              "mplayer -really-quiet -noconfig all -nolirc -demuxer asf -vo null -ao null -frames 1 "
                              "-ss " +
                              std::to_string(seconds) + " " + Quoted(path) + " -msglevel all=-1:statusline=5")
                              .output;
  double landed = -1;
  static const std::regex kVideoTime("[^-]V:\\s*([0-9.]+)");  // not A-V:, the difference
  for (auto it = std::sregex_iterator(out.begin(), out.end(), kVideoTime); it != std::sregex_iterator(); ++it)
    landed = std::stod((*it)[1]);
  return landed;
}

TEST(Header, StatesTheRealBitRatesThatPlayersSeekBy) {
  testing_support::TempDir dir;
  const std::string source = dir / "clip.mp4";
  MakeMedia(
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=20 -f lavfi -i sine=duration=20 -c:v libx264 "
      "-c:a aac",
      source);
  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, false));

  const AsfObjects objects = ObjectsOf(output);
  ASSERT_EQ(objects.header.count(kFileProperties), 1u);
  const uint64_t maxBitrate = LittleEndian(objects.header.at(kFileProperties), 100, 4);
  const double average =
      std::stod(Shell("ffprobe -v error -show_entries format=bit_rate -of csv=p=0 " + Quoted(output)).output);
  EXPECT_GE(static_cast<double>(maxBitrate), average);
  EXPECT_LE(static_cast<double>(maxBitrate), 1.1 * average) << "the rate a seek by it lands right with";

  // Each stream's rate, and mediainfo reads them.
  ASSERT_EQ(objects.header.count(kStreamBitrates), 1u);
  const std::string& rates = objects.header.at(kStreamBitrates);
  ASSERT_EQ(LittleEndian(rates, 24, 2), 2u);
  for (std::size_t n = 0; n < 2; ++n) {
    EXPECT_EQ(LittleEndian(rates, 26 + 6 * n, 2), n + 1);
    EXPECT_GT(LittleEndian(rates, 28 + 6 * n, 4), 20000u) << "stream " << n + 1;
  }
  EXPECT_LE(LittleEndian(rates, 28, 4) + LittleEndian(rates, 34, 4), maxBitrate);
  EXPECT_EQ(objects.headerCount, objects.headerObjects);
  EXPECT_NE(Shell("mediainfo --Inform='Video;%BitRate%' " + Quoted(output)).output, "\n");

  // MPlayer seeks by the stated rate: 12 s in, it lands within a keyframe interval (3 s) of 12 s.
  const double start = MplayerLandsAt(output, 0);
  const double landed = MplayerLandsAt(output, 12);
  ASSERT_GE(start, 0) << "MPlayer showed a picture";
  EXPECT_NEAR(landed - start, 12.0, 3.0);
}

// The WMV 8 codec data's first five bits: the frame rate the stream is nominally at.
struct Rate {
  const char* name;
  const char* rate;
  unsigned expected;
};

void PrintTo(const Rate& r, std::ostream* os) { *os << r.name; }

class CodecData : public ::testing::TestWithParam<Rate> {};

TEST_P(CodecData, NamesTheNominalFrameRate) {
  testing_support::TempDir dir;
  const std::string source = dir / "clip.mp4";
  MakeMedia(std::string("-f lavfi -i testsrc2=size=160x90:duration=1:rate=") + GetParam().rate +
                " -f lavfi -i sine=duration=1 -c:v libx264 -c:a aac",
            source);
  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, false));
  const std::string data =
      Shell("ffprobe -v error -select_streams v -show_data -show_entries stream=extradata -of flat " + Quoted(output))
          .output;
  std::smatch first;
  ASSERT_TRUE(std::regex_search(data, first, std::regex("00000000: ([0-9a-f]{2})"))) << data;
  EXPECT_EQ(std::stoul(first[1], nullptr, 16) >> 3, GetParam().expected);
  // The stream keeps its own times, to the millisecond.
  const std::vector<double> times = media_testing::VideoFrameTimes(output);
  ASSERT_GE(times.size(), 2u);
  const std::string rate = GetParam().rate;
  const std::size_t slash = rate.find('/');
  const double interval = slash == std::string::npos
                              ? 1.0 / std::stod(rate)
                              : std::stod(rate.substr(slash + 1)) / std::stod(rate.substr(0, slash));
  EXPECT_NEAR(times[1] - times[0], interval, 0.0011);
}

INSTANTIATE_TEST_SUITE_P(Rates, CodecData,
                         ::testing::Values(Rate{"Pal", "25", 25}, Rate{"Ntsc", "30000/1001", 30},
                                           Rate{"Film", "24", 24}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file's creation date, from its File Properties object (100-ns units since 1601), as Unix time.
std::time_t CreationDate(const AsfObjects& objects) {
  const uint64_t filetime = LittleEndian(objects.header.at(kFileProperties), 48, 8);
  return static_cast<std::time_t>(filetime / 10'000'000 - 11'644'473'600);
}

TEST(Header, GivesEachFileAnIdentityOfItsOwn) {
  testing_support::TempDir dir;
  const std::string source = dir / "clip.mp4";
  MakeMedia("-f lavfi -i testsrc2=size=160x90:rate=25:duration=4 -f lavfi -i sine=duration=4 -c:v libx264 -c:a aac",
            source);
  const std::time_t before = std::time(nullptr);
  std::vector<std::string> ids;
  for (const char* name : {"first.wmv", "second.wmv"}) {
    const std::string output = dir / name;
    ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, false));
    const AsfObjects objects = ObjectsOf(output);
    ASSERT_EQ(objects.header.count(kFileProperties), 1u);
    const std::string id = objects.header.at(kFileProperties).substr(24, 16);
    EXPECT_NE(id, std::string(16, '\0'));
    // The Data and Simple Index objects carry the same one.
    ASSERT_EQ(objects.top.count(kData), 1u);
    ASSERT_EQ(objects.top.count(kSimpleIndex), 1u);
    EXPECT_EQ(objects.top.at(kData).substr(24, 16), id);
    EXPECT_EQ(objects.top.at(kSimpleIndex).substr(24, 16), id);
    // Dated by the conversion, the source having no date.
    EXPECT_GE(CreationDate(objects), before - 1);
    EXPECT_LE(CreationDate(objects), std::time(nullptr) + 1);
    ids.push_back(id);
  }
  EXPECT_NE(ids[0], ids[1]);

  // A source that has a date of its own gives it.
  const std::string dated = dir / "dated.mp4";
  MakeMedia("-i " + Quoted(source) + " -c copy -metadata creation_time=2019-04-01T12:00:00Z", dated);
  const std::string output = dir / "dated.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(dated, output, false));
  EXPECT_EQ(CreationDate(ObjectsOf(output)), 1554120000);
}

}  // namespace
