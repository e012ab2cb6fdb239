// The audio chain: decode, resample and mix to the profile's rate and channels, encode WMA 2.
#pragma once

#include <memory>

#include "engine/audio/sound_timing.h"
#include "engine/base/construction_key.h"
#include "engine/stream_chain.h"

namespace media::engine {

// A WMA 2 encoder for the stream's sound with the default profile: its rate up to 48 kHz, mono or
// stereo. VFW_E_CANNOT_RENDER when the stream tells no rate or channels, or no encoder opens.
HRESULT OpenAudioEncoder(const AVStream& stream, CodecContextPtr* encoder);

class AudioChain final : public StreamChain {
 public:
  AudioChain(ConstructionKey<AudioChain>, const AVStream& stream, REFERENCE_TIME origin)
      : stream_(stream), origin_(origin) {}
  static HRESULT Create(const AVStream& stream, REFERENCE_TIME origin, std::unique_ptr<StreamChain>* chain);

  const AVCodecContext& EncodedFormat() const override { return *encoder_; }

 private:
  HRESULT Convert(PacketQueue& input, WriterInput& output, std::stop_token stop) override;
  HRESULT OnFrame(AVFrame& decoded, WriterInput& output, std::stop_token stop);
  // The source has no sound before `until` (the stream's time base): silence up to there.
  HRESULT OnGap(int64_t until, WriterInput& output, std::stop_token stop);
  HRESULT Resample(const AVFrame* decoded);  // null drains the resampler
  HRESULT AddSilence(int64_t samples, WriterInput& output, std::stop_token stop);
  HRESULT EncodeReady(bool last, WriterInput& output, std::stop_token stop);
  HRESULT Encode(AVFrame* frame, WriterInput& output, std::stop_token stop);

  const AVStream& stream_;
  const REFERENCE_TIME origin_;
  CodecContextPtr decoder_;
  CodecContextPtr encoder_;
  ResamplePtr resampler_;
  AVChannelLayout resamplerInput_{};
  int resamplerFormat_ = -1;
  int resamplerRate_ = 0;
  AudioFifoPtr fifo_;

  SoundTiming timing_;
  int64_t samplesToSkip_ = 0;  // output samples to leave out (before the start, or had twice)
  int64_t fifoStart_ = 0;      // output sample number of the fifo's first sample
  int64_t samplesIn_ = 0;      // output samples that entered the fifo (the last frame's filling aside)
};

}  // namespace media::engine
