// Recordings as people have them, not written in one go: clips joined with cat whose clocks jump or
// restart, sound whose clock jumps alone, holes in the content. Each source is made of clips that flash
// and beep together every 2 s; converted by the program with a pool of workers, each beep stands to its
// flash as in the source (to 10 ms), and the output is as long as the content: joined clips end to end,
// holes kept, the picture held and silence in them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "media_tools.h"
#include "program_runs.h"
#include "temp_dir.h"

namespace {

using media_testing::BeepingSound;
using media_testing::FlashingPicture;
using media_testing::MakeMedia;
using media_testing::Quoted;

std::string Marks(double seconds, int sampleRate = 48000, const std::string& size = "160x120", int rate = 30) {
  return FlashingPicture(seconds, size, rate) + " " + BeepingSound(sampleRate, seconds);
}

const std::string kTs = " -c:v libx264 -g 30 -pix_fmt yuv420p -c:a mp2 -f mpegts";

// Moves the sound's clock in an MPEG-TS by `bySeconds` from `fromSeconds` on, in place, as a
// broadcast whose sound clock jumps has it: the packets stay where they were sent.
void JumpTheSoundsClock(const std::string& path, double fromSeconds, double bySeconds) {
  std::string ts = testing_support::ReadFile(path);
  const auto readTime = [](const unsigned char* b) {
    return (int64_t{b[0] >> 1 & 7} << 30) | (int64_t{b[1]} << 22) | (int64_t{b[2] >> 1} << 15) | (int64_t{b[3]} << 7) |
           (b[4] >> 1);
  };
  const auto writeTime = [](unsigned char* b, int64_t t) {
    t &= (int64_t{1} << 33) - 1;
    b[0] = static_cast<unsigned char>((b[0] & 0xF0) | (t >> 29 & 0x0E) | 1);
    b[1] = static_cast<unsigned char>(t >> 22);
    b[2] = static_cast<unsigned char>((t >> 14 & 0xFE) | 1);
    b[3] = static_cast<unsigned char>(t >> 7);
    b[4] = static_cast<unsigned char>((t << 1 & 0xFE) | 1);
  };
  std::optional<int64_t> first;
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
    auto* p = reinterpret_cast<unsigned char*>(ts.data() + at);
    if (p[0] != 0x47 || !(p[1] & 0x40)) continue;  // not the start of a PES packet
    const std::size_t payload = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    unsigned char* pes = p + payload;
    if (payload + 14 > 188 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;
    if ((pes[3] & 0xE0) != 0xC0 || !(pes[7] & 0x80)) continue;  // sound with a time
    const int64_t time = readTime(pes + 9);
    if (!first) first = time;
    if (time - *first >= static_cast<int64_t>(fromSeconds * 90000))
      writeTime(pes + 9, time + static_cast<int64_t>(bySeconds * 90000));
  }
  testing_support::WriteFile(path, ts);
}

// What a case makes: the source, how far each beep is from its flash in it, and how long its content is.
struct Made {
  std::vector<double> beeps;
  double contentSeconds = 0;
};

// Clips made with each of `recipes`, joined with cat into `source`; each clip's beeps as it has them.
Made Joined(const testing_support::TempDir& dir, const std::string& source, const std::vector<std::string>& recipes,
            double clipSeconds) {
  Made made;
  std::string parts;
  for (std::size_t i = 0; i < recipes.size(); ++i) {
    const std::string part = dir / ("part" + std::to_string(i));
    MakeMedia(recipes[i], part);
    for (double beep : e2e::BeepsFromTheirFlashes(part)) made.beeps.push_back(beep);
    parts += " " + Quoted(part);
  }
  EXPECT_EQ(media_testing::Shell("cat" + parts + " >" + Quoted(source)).status, 0);
  made.contentSeconds = clipSeconds * static_cast<double>(recipes.size());
  return made;
}

struct Break {
  const char* name;
  const char* file;
  std::function<Made(const testing_support::TempDir& dir, const std::string& source)> make;
};

void PrintTo(const Break& b, std::ostream* os) { *os << b.name; }

const Break kBreaks[] = {
    {"TsJoinedJumpingForward3000s", "joined.ts",
     [](const auto& dir, const std::string& source) {
       return Joined(dir, source,
                     {Marks(6.5) + kTs + " -output_ts_offset 10", Marks(6.5) + kTs + " -output_ts_offset 3010"}, 6.5);
     }},
    {"TsJoinedJumpingBack", "joined.ts",
     [](const auto& dir, const std::string& source) {
       return Joined(dir, source, {Marks(6.5) + kTs, Marks(6.5) + kTs}, 6.5);
     }},
    {"M2tsCamcorderClips", "joined.MTS",
     [](const auto& dir, const std::string& source) {
       // AVCHD: H.264 and AC-3 in 192-byte packets, every clip's clock starting at the same value.
       const std::string m2ts =
           " -c:v libx264 -g 30 -pix_fmt yuv420p -c:a ac3 -f mpegts -mpegts_m2ts_mode 1 -output_ts_offset 600";
       return Joined(dir, source, {Marks(6.5) + m2ts, Marks(6.5) + m2ts}, 6.5);
     }},
    {"VobCellsRestarting", "joined.vob",
     [](const auto& dir, const std::string& source) {
       const std::string vob = " -c:v mpeg2video -g 15 -q:v 3 -c:a mp2 -f vob";
       return Joined(dir, source, {Marks(6.5) + vob, Marks(6.5) + vob}, 6.5);
     }},
    {"TsWhereOnlyTheSoundsClockJumps", "clip.ts",
     [](const auto&, const std::string& source) {
       MakeMedia(Marks(13) + kTs, source);
       const std::vector<double> beeps = e2e::BeepsFromTheirFlashes(source);
       JumpTheSoundsClock(source, 6.5, 3000);
       return Made{beeps, 13};
     }},
    {"MkvWithA20sHoleInBothStreams", "clip.mkv",
     [](const auto&, const std::string& source) {
       MakeMedia(Marks(13) + " -vf 'setpts=PTS+20/TB*gte(T\\,6.5)' -af 'asetpts=PTS+20/TB*gte(T\\,6.5)'" +
                     " -c:v libx264 -g 30 -pix_fmt yuv420p -c:a flac",
                 source);
       return Made{e2e::BeepsFromTheirFlashes(source), 33};
     }},
    {"SoundWithA2sAndA700sHole", "clip.mkv",
     [](const auto&, const std::string& source) {
       // The picture goes on throughout; the sound stops from 4 s to 6 s and from 8 s to 708 s.
       MakeMedia(Marks(712, 48000, "64x48", 10) + " -af 'aselect=not(between(t\\,4\\,6))*not(between(t\\,8\\,708))'" +
                     " -c:v mpeg4 -g 10 -c:a pcm_s16le",
                 source);
       return Made{e2e::BeepsFromTheirFlashes(source), 712};
     }},
};

class TimeBreak : public ::testing::TestWithParam<Break> {};

TEST_P(TimeBreak, EachBeepStandsToItsFlashAsInTheSourceAndTheOutputLastsAsTheContent) {
  testing_support::TempDir dir;
  const std::string source = dir / GetParam().file;
  const Made made = GetParam().make(dir, source);
  ASSERT_GE(made.beeps.size(), 5u) << "the source itself";
  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, 3));

  e2e::ExpectBeepsAsFarFromTheirFlashes(made.beeps, output);
  EXPECT_NEAR(media_testing::StreamEnd(output, "video"), made.contentSeconds, 0.5);
  EXPECT_NEAR(media_testing::StreamEnd(output, "audio"), made.contentSeconds, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Recordings, TimeBreak, ::testing::ValuesIn(kBreaks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
