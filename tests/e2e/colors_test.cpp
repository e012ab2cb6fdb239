// Pictures come out in the colours players show a WMV 8 file in (SDR, BT.709 primaries and transfer,
// BT.601's matrix under 720 lines and BT.709's from 720 up): HDR phone videos (HLG, PQ) brought to SDR,
// BT.2020 primaries to BT.709's, and a matrix other than the one players assume converted to it. Each
// source is made from an SDR master, so what comes out is measured against the master, and against
// libavfilter's own conversion of the same source.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "media_tools.h"
#include "program_runs.h"
#include "temp_dir.h"

namespace {

using media_testing::MakeMedia;
using media_testing::Quoted;

constexpr const char* kSound = " -f lavfi -i sine=duration=1 -c:a aac";
constexpr const char* kHevcTenBit = " -c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error:crf=10";

// How an HDR or BT.2020 stream is tagged, as ffmpeg's options say it.
std::string Tags(const std::string& transfer) {
  return " -color_primaries bt2020 -color_trc " + transfer + " -colorspace bt2020nc";
}

// libavfilter's zscale taking a master's pictures (SDR BT.709, limited range) to `transfer` and BT.2020,
// SDR white as 100 cd/m², as a grading tool would.
std::string ToBt2020(const std::string& transfer) {
  return "zscale=tin=bt709:pin=bt709:min=bt709:rin=limited:t=" + transfer +
         ":p=bt2020:m=bt2020nc:r=limited:npl=100,format=yuv420p10le";
}

// The average luma+chroma PSNR of the first file's pictures against the second's, pictures paired by
// their times, each file's counted from its first picture.
double Psnr(const std::string& encoded, const std::string& reference) {
  const std::string graph =
      "[0:v]setpts=PTS-STARTPTS,format=yuv420p[a];[1:v]setpts=PTS-STARTPTS,format=yuv420p[b];[a][b]psnr";
  const media_testing::CommandResult r = media_testing::Shell(
      "ffmpeg -nostdin -i " + Quoted(encoded) + " -i " + Quoted(reference) + " -lavfi " + Quoted(graph) + " -f null -");
  const auto at = r.output.find("average:");
  return at == std::string::npos ? -1 : std::stod(r.output.substr(at + 8));
}

struct Rgb {
  int r = -1, g = -1, b = -1;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << "," << c.g << "," << c.b; }

// The average colour of a stretch of the file's first picture, its YUV read in `matrix` (empty: the
// picture is RGB).
Rgb Colour(const std::string& path, const std::string& crop, const std::string& matrix) {
  const std::string toRgb = matrix.empty() ? "" : ":in_color_matrix=" + matrix + ":in_range=tv";
  const media_testing::CommandResult r = media_testing::Shell(
      "ffmpeg -nostdin -v error -i " + Quoted(path) + " -frames:v 1 -vf " +
      Quoted("crop=" + crop + ",scale=1:1:flags=area" + toRgb + ",format=rgb24") + " -f rawvideo - | od -An -tu1");
  Rgb c;
  if (r.status == 0) sscanf(r.output.c_str(), "%d %d %d", &c.r, &c.g, &c.b);
  return c;
}

// Hue in degrees.
double Hue(const Rgb& c) {
  const double pi = std::acos(-1.0);
  return std::atan2(std::sqrt(3.0) * (c.g - c.b), 2.0 * c.r - c.g - c.b) * 180.0 / pi;
}

double HueDifference(const Rgb& a, const Rgb& b) {
  const double d = std::fabs(Hue(a) - Hue(b));
  return std::min(d, 360.0 - d);
}

// --- HLG and PQ made from an SDR master, nothing brighter than SDR white ---

struct Hdr {
  const char* name;
  const char* transfer;
};

void PrintTo(const Hdr& hdr, std::ostream* os) { *os << hdr.name; }

class HdrFromSdrMaster : public ::testing::TestWithParam<Hdr> {};

TEST_P(HdrFromSdrMaster, ComesBackAsTheMasterAndAsLibavfilterBringsItBack) {
  testing_support::TempDir dir;
  const std::string master = dir / "master.mkv";
  MakeMedia("-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -c:v ffv1", master);
  const std::string source = dir / "phone.mp4";
  MakeMedia("-i " + Quoted(master) + kSound + " -vf " + ToBt2020(GetParam().transfer) + kHevcTenBit +
                Tags(GetParam().transfer),
            source);
  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output));

  // libavfilter's own way back: zscale to BT.709's transfer, primaries and matrix.
  const std::string reference = dir / "reference.mkv";
  MakeMedia(
      "-i " + Quoted(source) + " -an -vf zscale=t=bt709:p=bt709:m=bt709:r=limited:npl=100,format=yuv420p -c:v ffv1",
      reference);
  const double psnr = Psnr(output, master);
  const double referencePsnr = Psnr(reference, master);
  EXPECT_GE(psnr, 28.0);
  EXPECT_GE(psnr, referencePsnr - 1.0) << "libavfilter's conversion: " << referencePsnr << " dB";
}

INSTANTIATE_TEST_SUITE_P(Phones, HdrFromSdrMaster,
                         ::testing::Values(Hdr{"Hlg", "arib-std-b67"}, Hdr{"Pq", "smpte2084"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Highlights up to 1000 cd/m² ---

struct Highlights {
  const char* name;
  const char* transfer;
  int topCode;       // the ramp's brightest 10-bit code: 1000 cd/m² (PQ 723, HLG's peak 940)
  int firstBright;   // the first strip of the ramp above SDR white
  std::string x265;  // what the stream states of its light, if anything
};

void PrintTo(const Highlights& h, std::ostream* os) { *os << h.name; }

class HdrHighlights : public ::testing::TestWithParam<Highlights> {};

TEST_P(HdrHighlights, StayDistinctAndMidTonesFollowTheMobiusCurve) {
  const Highlights& h = GetParam();
  testing_support::TempDir dir;
  // A grey ramp across the picture from black to 1000 cd/m².
  constexpr int kWidth = 640, kStrips = 16;
  const std::string source = dir / "hdr.mp4";
  MakeMedia("-f lavfi -i " +
                Quoted("color=black:size=640x360:rate=25:duration=1,format=yuv420p10le,geq=lum=64+" +
                       std::to_string(h.topCode - 64) + "*X/W:cb=512:cr=512") +
                kSound + " -c:v libx265 -x265-params " + Quoted("log-level=error:crf=8" + h.x265) + Tags(h.transfer),
            source);
  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output));

  // The operator's reference: libavfilter's tonemap, Möbius, from a peak of 1000 cd/m².
  const std::string reference = dir / "reference.mkv";
  MakeMedia("-i " + Quoted(source) +
                " -an -vf zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=mobius:desat=0:peak=10,"
                "zscale=t=bt709:m=smpte170m:r=limited,format=yuv420p -c:v ffv1",
            reference);
  std::vector<double> strips;
  for (int i = 0; i < kStrips; ++i) {
    const std::string crop = "8:8:" + std::to_string(i * kWidth / kStrips + 16) + ":176";
    strips.push_back(e2e::Luma(output, crop));
    EXPECT_NEAR(strips.back(), e2e::Luma(reference, crop), 3.0) << "strip " << i;
  }
  // Above SDR white, every strip brighter than the one before: no flat white.
  for (int i = h.firstBright; i < kStrips; ++i) EXPECT_GE(strips[i], strips[i - 1] + 2.0) << "strip " << i;
  EXPECT_LE(strips.back(), 235.5);
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, HdrHighlights,
    ::testing::Values(Highlights{"PqStatedByTheStream", "smpte2084", 723, 11,
                                 ":master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
                                 "L(10000000,1):max-cll=1000,400"},
                      // Nothing stated: the picture's own brightest light is the peak.
                      Highlights{"PqMeasuredInThePicture", "smpte2084", 723, 11, ""},
                      Highlights{"Hlg", "arib-std-b67", 940, 9, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Colour bars: BT.2020 primaries, and the matrix players do not assume ---

struct Bars {
  const char* name;
  int width, height;
  std::string encoding;  // from the RGB bars to the source's pictures, codec and tags
};

void PrintTo(const Bars& bars, std::ostream* os) { *os << bars.name; }

class ColourBars : public ::testing::TestWithParam<Bars> {};

TEST_P(ColourBars, ComeOutInTheirHuesInTheMatrixPlayersAssume) {
  const Bars& bars = GetParam();
  testing_support::TempDir dir;
  const std::string size = std::to_string(bars.width) + "x" + std::to_string(bars.height);
  const std::string master = dir / "bars.mkv";
  MakeMedia("-f lavfi -i smptehdbars=size=" + size +
                ":rate=25:duration=1 -vf scale=in_color_matrix=bt709:in_range=tv,format=gbrp -c:v ffv1",
            master);
  const std::string source = dir / "bars.mp4";
  MakeMedia("-i " + Quoted(master) + kSound + " " + bars.encoding, source);
  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output));

  const std::string assumed = bars.height >= 720 ? "bt709" : "bt601";
  // The seven bars of the top two thirds, between an eighth of the width on either side.
  for (int i = 0; i < 7; ++i) {
    const int x = bars.width / 8 + bars.width * 3 * (2 * i + 1) / 56 - 4;
    const std::string crop = "8:8:" + std::to_string(x) + ":" + std::to_string(bars.height / 4);
    const Rgb want = Colour(master, crop, "");
    const Rgb got = Colour(output, crop, assumed);
    EXPECT_NEAR(got.r, want.r, 6) << "bar " << i << ": " << got << " for " << want;
    EXPECT_NEAR(got.g, want.g, 6) << "bar " << i << ": " << got << " for " << want;
    EXPECT_NEAR(got.b, want.b, 6) << "bar " << i << ": " << got << " for " << want;
    if (i > 0) {  // the first bar is grey
      EXPECT_LE(HueDifference(got, want), 3.0) << "bar " << i << ": " << got << " for " << want;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ColourBars,
    ::testing::Values(
        Bars{"Bt2020", 640, 480,
             "-vf zscale=rin=full:tin=bt709:pin=bt709:t=bt709:p=bt2020:m=bt2020nc:r=limited,format=yuv420p10le" +
                 std::string(kHevcTenBit) + Tags("bt2020-10")},
        Bars{"HdTaggedBt601", 1280, 720,
             "-vf scale=out_color_matrix=bt601:out_range=tv,format=yuv420p -c:v libx264 -crf 10 "
             "-colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m"},
        // Only the matrix tagged, as some editors write it.
        Bars{"HdTaggedBt601MatrixOnly", 1280, 720,
             "-vf scale=out_color_matrix=bt601:out_range=tv,format=yuv420p -c:v libx264 -crf 10 -colorspace smpte170m"},
        Bars{"SdTaggedBt709", 640, 480,
             "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -c:v libx264 -crf 10 "
             "-colorspace bt709 -color_primaries bt709 -color_trc bt709"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- With the other steps a picture takes: deinterlacing, standing upright ---

TEST(HdrPictures, InterlacedHlgIsDeinterlacedAndBroughtToSdr) {
  testing_support::TempDir dir;
  // Fields of a 50p clip woven in pairs, top field first, as a broadcast camera makes them.
  const std::string source = dir / "hlg.mkv";
  MakeMedia("-f lavfi -i testsrc2=size=720x576:rate=50:duration=1" + std::string(kSound) + " -vf " +
                Quoted("tinterlace=interleave_top," + ToBt2020("arib-std-b67") + ",setfield=tff") +
                " -c:v libx264 -flags +ildct+ilme -crf 10" + Tags("arib-std-b67"),
            source);
  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output));

  // The ffmpeg command line given the same steps: yadif, then back to SDR in BT.601's matrix.
  const std::string reference = dir / "reference.mkv";
  MakeMedia("-i " + Quoted(source) +
                " -an -vf yadif=mode=send_frame:parity=auto:deint=interlaced,"
                "zscale=t=bt709:p=bt709:m=smpte170m:r=limited:npl=100,format=yuv420p -c:v ffv1",
            reference);
  EXPECT_GE(Psnr(output, reference), 35.0);
  const media_testing::FieldDetection fields = media_testing::DetectFields(output);
  EXPECT_GT(fields.progressive, fields.topFirst + fields.bottomFirst);
}

TEST(HdrPictures, TurnedPqStandsUprightInSdr) {
  testing_support::TempDir dir;
  const std::string master = dir / "master.mkv";
  MakeMedia("-f lavfi -i testsrc2=size=640x360:rate=25:duration=1 -c:v ffv1", master);
  const std::string source = dir / "phone.mp4";
  MakeMedia("-i " + Quoted(master) + kSound + " -vf " + ToBt2020("smpte2084") + kHevcTenBit + Tags("smpte2084"),
            source);
  // A phone held upright: the pictures stored on their side, a quarter turn clockwise to show.
  ASSERT_NO_FATAL_FAILURE(e2e::SetDisplayMatrix(source, 0, 1, -1, 0));
  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, 1));

  const media_testing::ProbedFile out = media_testing::Probe(output);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.Stream("video")->width, 360);
  EXPECT_EQ(out.Stream("video")->height, 640);
  // The master turned, in the matrix players assume for 640 lines: BT.601's.
  const std::string upright = dir / "upright.mkv";
  MakeMedia("-i " + Quoted(master) +
                " -vf transpose=clock,zscale=tin=bt709:pin=bt709:min=bt709:t=bt709:p=bt709:m=smpte170m,format=yuv420p "
                "-c:v ffv1",
            upright);
  EXPECT_GE(Psnr(output, upright), 28.0);
}

}  // namespace
