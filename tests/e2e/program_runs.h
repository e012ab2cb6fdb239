// What the end-to-end tables share: converting through the program, on every core or on one, and
// comparing what two files show in time.
#pragma once

#include <string>

namespace e2e {

// Converts through the program, on every core the test may use or on one only (a single encoder).
void Convert(const std::string& input, const std::string& output, bool oneCore);

// Each beep of a clip made with FlashingPicture and BeepingSound stands to its flash in `output` as in
// `source`, to 10 ms; all three of each are there, the flashes spaced as in the source.
void ExpectSyncAsInTheSource(const std::string& source, const std::string& output);

// Every picture of the two files at the same time, to the millisecond.
void ExpectPicturesTimedAlike(const std::string& output, const std::string& single);

}  // namespace e2e
