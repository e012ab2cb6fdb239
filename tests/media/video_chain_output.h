// What the video chain makes of a file's video stream, run in-process with a pool of a chosen size
// whatever the machine's cores: the pictures it delivers to the writer, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/source/media_source.h"
#include "engine/stream_chain.h"

namespace media_testing {

// The packets of one stream of the source, in a closed queue.
std::unique_ptr<media::engine::PacketQueue> StreamPackets(media::engine::MediaSource& source, int streamIndex);

struct ChainPicture {
  int64_t pts;  // ms, counted from the output's start
  bool key;
};

// A pool of that many workers (one: a single run over the whole stream).
std::vector<ChainPicture> VideoChainOutput(const std::string& path, int workers);

// The pictures' times alone.
std::vector<int64_t> PictureTimes(const std::vector<ChainPicture>& pictures);

// The pool changes nothing but speed: with 2 and with 3 workers every picture is at the time one run
// over the whole stream gives it (which pictures are keyframes aside).
void ExpectPoolTimesAsOneRun(const std::string& path);

}  // namespace media_testing
