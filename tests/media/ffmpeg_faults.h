// FFmpeg's calls made to fail on purpose. The engine is linked into the test program, whose definitions
// of these functions stand in for FFmpeg's: each passes the call on to FFmpeg until a test arms it.
// Only the engine's own calls count and fail, not FFmpeg's calls among its libraries.
#pragma once

#include <string>

namespace media_testing {

enum class FfmpegCall {
  kPacketRef,     // av_packet_ref: fails with ENOMEM
  kScale,         // sws_scale: fails with EINVAL
  kFilterByName,  // avfilter_get_by_name: finds no filter of the armed name
};

// While it lives, `call` succeeds `after` more times, then fails every time.
class FailingCall {
 public:
  FailingCall(FfmpegCall call, int after, std::string filterName = {});
  ~FailingCall();
  FailingCall(const FailingCall&) = delete;
  FailingCall& operator=(const FailingCall&) = delete;

  // How many calls failed.
  int Failed() const;

 private:
  FfmpegCall call_;
};

}  // namespace media_testing
