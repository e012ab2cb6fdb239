// The writer's inputs, merged by time: each chain delivers its encoded packets to one input, and the
// writer takes them earliest first.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "com/types.h"
#include "engine/base/ffmpeg_handles.h"
#include "engine/base/media_time.h"

namespace media::engine {

struct TimedPacket {
  PacketPtr packet;     // timestamps in the time base of the input's encoder
  REFERENCE_TIME time;  // decoding time, counted from the output's start
  REFERENCE_TIME end;   // presentation end
  int input = 0;
};

// How much an input may have waiting: at most `packets`, holding less than `span` of content (the sum
// of their lengths: a gap in the content between two packets is not content waiting).
struct InputLimit {
  std::size_t packets = 0;
  REFERENCE_TIME span = std::numeric_limits<REFERENCE_TIME>::max();
};

class Interleaver {
 public:
  Interleaver(int inputs, std::size_t capacityPerInput);
  // Each input with a limit of its own.
  explicit Interleaver(const std::vector<InputLimit>& limits);

  // Waits while the input is full; false when stopped.
  bool Push(TimedPacket packet, std::stop_token stop);
  // The input will deliver nothing more.
  void End(int input);

  // Tells whether the chain of `input` is starved: it waits for source packets that are not coming
  // (the reader is held up elsewhere). Without it, an empty input counts as starved.
  void SetStarved(int input, std::function<bool()> starved);

  // The earliest packet once every live input has one waiting, or once one input is full while every
  // empty one is starved (a source whose streams lie far apart in the file would stall the graph
  // otherwise); nothing after the last packet of every input, or when stopped. Taking from a full
  // input while another is silent may write a packet ahead of one that comes later with an earlier
  // time, so it is done only where waiting would never end: a chain that is busy (filling a gap with
  // silence, say) is waited for.
  std::optional<TimedPacket> Pop(std::stop_token stop);

 private:
  struct Input {
    std::deque<TimedPacket> packets;
    InputLimit limit;
    REFERENCE_TIME held = 0;  // the waiting packets' lengths
    bool ended = false;
    std::function<bool()> starved;
    bool Full() const { return packets.size() >= limit.packets || held >= limit.span; }
  };
  // How long a packet's content lasts.
  static REFERENCE_TIME Length(const TimedPacket& packet) {
    return std::clamp<REFERENCE_TIME>(av_sat_sub64(packet.end, packet.time), 0, kUnitsPerSecond);
  }
  // Whether a packet can be taken; `polling` set when only a busy chain's output is waited for, which
  // tells no one when it stops being busy.
  bool Ready(bool& polling) const;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Input> inputs_;
};

// What a chain holds to deliver to its input of the writer.
class WriterInput {
 public:
  WriterInput(Interleaver& interleaver, int input) : interleaver_(&interleaver), input_(input) {}
  // An encoded packet timed in `timeBase`, its encoder's: written at its decoding time, shown until its
  // presentation time plus its duration. False when stopped.
  bool Deliver(PacketPtr packet, AVRational timeBase, std::stop_token stop) {
    const REFERENCE_TIME time = ToMediaTime(packet->dts, timeBase);
    const REFERENCE_TIME end = ToMediaTime(packet->pts + packet->duration, timeBase);
    return interleaver_->Push({std::move(packet), time, end, input_}, stop);
  }
  void End() { interleaver_->End(input_); }

 private:
  Interleaver* interleaver_;
  int input_;
};

}  // namespace media::engine
