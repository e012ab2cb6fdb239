// What the end-to-end tables share: converting through the program, on every core or on one, and
// comparing what two files show in time.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// Gives the first track of an MP4 file (its video, as ffmpeg writes them) the display matrix that maps
// a stored pixel (x, y) to (a x + c y, b x + d y) on screen, moved back onto the screen, as cameras
// write it: {0, 1, -1, 0} is a quarter turn clockwise.
void SetDisplayMatrix(const std::string& path, int a, int b, int c, int d);

// The average luma of a stretch (w:h:x:y, as the crop filter takes it) of the file's first picture.
double Luma(const std::string& path, const std::string& crop);

// Converts through the program with a video pool of `workers` (VIDMILL_WORKERS; 0: the program's own
// choice, the cores the test may use).
void Convert(const std::string& input, const std::string& output, int workers = 0);

// Each beep of a clip made with FlashingPicture and BeepingSound stands to its flash in `output` as in
// `source`, to 10 ms; all three of each are there, the flashes spaced as in the source.
void ExpectSyncAsInTheSource(const std::string& source, const std::string& output);

// How far each beep of a clip made with FlashingPicture and BeepingSound is from the flash nearest to
// it, in seconds, in order.
std::vector<double> BeepsFromTheirFlashes(const std::string& path);

// Each beep of `output` as far from its flash as in `expected` (to 10 ms), and as many of them.
void ExpectBeepsAsFarFromTheirFlashes(const std::vector<double>& expected, const std::string& output);

// Every picture of the two files at the same time, to the millisecond.
void ExpectPicturesTimedAlike(const std::string& output, const std::string& single);

// The two files' sound packets alike: the same times, lengths and bytes.
void ExpectSoundAlike(const std::string& output, const std::string& single);

}  // namespace e2e
