/*
 * Turns one source audio stream into encoded packets for the writer. Create opens a
 * single-threaded decoder, an encoder chosen by OpenAudioEncoder, and a sample FIFO. Convert feeds
 * packets to the decoder and turns gap marks into silence through OnGap. Each decoded frame goes
 * to OnFrame, which asks timing_ for silence to add or samples to skip, resamples into the FIFO
 * and encodes every full frame. At the end the resampler is drained, a short last frame is padded
 * with silence and the encoder is flushed; samplesIn_ counts real samples queued and fifoStart_ is
 * the next frame's pts, both in encoder samples.
 */
#include "engine/audio/audio_chain.h"

#include <algorithm>
#include <array>

#include "engine/base/decoder.h"
#include "engine/base/status.h"
#include "engine/base/time_breaks.h"
#include "engine/output/writer_profile.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace media::engine {
namespace {

// Opens the encoder at the profile's bit rate, or the highest lower one the sample rate can carry.
HRESULT OpenEncoder(int sampleRate, int channels, CodecContextPtr* encoder) {
  const AVCodec* codec = avcodec_find_encoder(profile::kAudioCodec);
  if (!codec) return VFW_E_CANNOT_RENDER;
  // The first entry is the target itself and every entry above it is skipped: with a target of
  // 80000 the tries run 80000, 64000, 48000 and so on down to 12000, and 96000 is never tried.
  const int64_t target = channels == 1 ? profile::kMonoBitRate : profile::kStereoBitRate;
  const std::array<int64_t, 8> rates{target, 96000, 64000, 48000, 32000, 24000, 16000, 12000};
  for (int64_t bitRate : rates) {
    if (bitRate > target) continue;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return E_OUTOFMEMORY;
    context->sample_fmt = profile::kSampleFormat;
    context->sample_rate = sampleRate;
    av_channel_layout_default(&context->ch_layout, channels);
    context->bit_rate = bitRate;
    context->time_base = AVRational{1, sampleRate};
    // Asks the encoder to put its setup data in the context's extradata rather than in packets,
    // where the container header can take it.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context.get(), codec, nullptr) >= 0) {
      *encoder = std::move(context);
      return S_OK;
    }
  }
  // Reached only when no rate in the list opened.
  return VFW_E_CANNOT_RENDER;
}

}  // namespace

HRESULT OpenAudioEncoder(const AVStream& stream, CodecContextPtr* encoder) {
  const int sourceRate = stream.codecpar->sample_rate;
  const int sourceChannels = stream.codecpar->ch_layout.nb_channels;
  // A container that gives no rate or no channels can't be set up for, so the stream is refused.
  if (sourceRate <= 0 || sourceChannels <= 0) return VFW_E_CANNOT_RENDER;
  // Any channel count other than 1 becomes stereo, and the rate is capped at the profile's: a
  // 6-channel source is encoded as 2 channels.
  return OpenEncoder(std::min(sourceRate, profile::kMaxSampleRate), sourceChannels == 1 ? 1 : 2, encoder);
}

HRESULT AudioChain::Create(const AVStream& stream, REFERENCE_TIME origin, std::unique_ptr<StreamChain>* chain) {
  auto self = std::make_unique<AudioChain>(ConstructionKey<AudioChain>(), stream, origin);
  // On one thread, a decoder gives out each packet's sound as the packet goes in (FLAC's threads would
  // hold packets back), so that a gap mark is taken in order with the sound before it.
  if (HRESULT hr = OpenDecoder(stream, &self->decoder_, 1); FAILED(hr)) return hr;
  if (HRESULT hr = OpenAudioEncoder(stream, &self->encoder_); FAILED(hr)) return hr;
  // Sized for four encoder frames at first; av_audio_fifo_write grows it when more is written.
  self->fifo_.reset(av_audio_fifo_alloc(profile::kSampleFormat, self->encoder_->ch_layout.nb_channels,
                                        self->encoder_->frame_size * 4));
  if (!self->fifo_) return E_OUTOFMEMORY;
  *chain = std::move(self);
  return S_OK;
}

HRESULT AudioChain::Convert(PacketQueue& input, WriterInput& output, std::stop_token stop) {
  // A gap that fails ends the feed with nullopt, which looks like the end of input, so its status
  // is kept here and replaces a successful decoding result afterwards.
  HRESULT gapStatus = S_OK;
  // Gap marks are not the decoder's: silence up to their time goes in as they come.
  const PacketFeed packets = [&](std::stop_token s) -> std::optional<PacketPtr> {
    for (;;) {
      std::optional<PacketPtr> packet = input.Pop(s);
      if (!packet || !IsGapMark(**packet)) return packet;
      gapStatus = OnGap((*packet)->pts, output, s);
      if (FAILED(gapStatus)) return std::nullopt;
    }
  };
  HRESULT hr = DecodeStream(*decoder_, packets, stop, [&](AVFrame& frame) { return OnFrame(frame, output, stop); });
  if (SUCCEEDED(hr)) hr = gapStatus;
  // Order matters: samples still held by the resampler must reach the FIFO before the last frame
  // is cut and padded, and the encoder is flushed only after that frame has gone in.
  if (SUCCEEDED(hr) && !stop.stop_requested() && resampler_) hr = Resample(nullptr);
  if (SUCCEEDED(hr) && !stop.stop_requested()) hr = EncodeReady(true, output, stop);
  if (SUCCEEDED(hr) && !stop.stop_requested()) hr = Encode(nullptr, output, stop);
  // The stored layout may own an allocated channel map, so it is freed on every way out of
  // Convert.
  av_channel_layout_uninit(&resamplerInput_);
  return hr;
}

HRESULT AudioChain::OnFrame(AVFrame& decoded, WriterInput& output, std::stop_token stop) {
  // Frames with no samples or no rate carry nothing to place and are ignored.
  if (decoded.nb_samples <= 0 || decoded.sample_rate <= 0) return S_OK;
  const AVRational rate{1, encoder_->sample_rate};
  std::optional<REFERENCE_TIME> time;
  // Without a timestamp, time stays empty and timing_ places the frame by itself; the saturating
  // subtraction keeps extreme timestamps from overflowing.
  if (decoded.best_effort_timestamp != AV_NOPTS_VALUE)
    time = av_sat_sub64(ToMediaTime(decoded.best_effort_timestamp, stream_.time_base), origin_);
  const SoundTiming::Step step =
      timing_.Next(time, ToMediaTime(decoded.nb_samples, AVRational{1, decoded.sample_rate}));
  // Skips add up across frames and are taken from the front of resampled output or of silence; at
  // 48000 Hz, 10 ms is 480 samples.
  if (step.skip > 0) samplesToSkip_ += FromMediaTime(step.skip, rate);
  // Silence goes in before this frame's samples, so the FIFO keeps time order.
  if (HRESULT hr = AddSilence(FromMediaTime(step.silence, rate), output, stop); FAILED(hr)) return hr;

  if (HRESULT hr = Resample(&decoded); FAILED(hr)) return hr;
  return EncodeReady(false, output, stop);
}

HRESULT AudioChain::OnGap(int64_t until, WriterInput& output, std::stop_token stop) {
  const SoundTiming::Step step = timing_.Gap(av_sat_sub64(ToMediaTime(until, stream_.time_base), origin_));
  return AddSilence(FromMediaTime(step.silence, AVRational{1, encoder_->sample_rate}), output, stop);
}

HRESULT AudioChain::Resample(const AVFrame* decoded) {
  // A resampler is built for the first frame and rebuilt whenever format, rate or channel layout
  // differ from the ones it was made for.
  if (decoded && (!resampler_ || decoded->format != resamplerFormat_ || decoded->sample_rate != resamplerRate_ ||
                  av_channel_layout_compare(&decoded->ch_layout, &resamplerInput_) != 0)) {
    // First frame, or the source changed its format: drain the old resampler, set up a new one.
    if (resampler_) {
      // Flushing through the old resampler keeps its buffered samples, converted with the old
      // parameters, ahead of the new ones.
      if (HRESULT hr = Resample(nullptr); FAILED(hr)) return hr;
    }
    AVChannelLayout input{};
    // A layout with unknown order or no channels is replaced by the default layout for its count,
    // or mono when the count is zero.
    if (decoded->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || decoded->ch_layout.nb_channels <= 0)
      av_channel_layout_default(&input, decoded->ch_layout.nb_channels > 0 ? decoded->ch_layout.nb_channels : 1);
    else if (av_channel_layout_copy(&input, &decoded->ch_layout) < 0)
      return E_OUTOFMEMORY;
    SwrContext* swr = nullptr;
    const int rc = swr_alloc_set_opts2(&swr, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate, &input,
                                       static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0, nullptr);
    resampler_.reset(swr);
    // The layout as the frame gave it is stored, not the defaulted one, so the next frame's layout
    // compares equal.
    av_channel_layout_uninit(&resamplerInput_);
    av_channel_layout_copy(&resamplerInput_, &decoded->ch_layout);
    av_channel_layout_uninit(&input);
    resamplerFormat_ = decoded->format;
    resamplerRate_ = decoded->sample_rate;
    if (rc < 0 || swr_init(resampler_.get()) < 0) return VFW_E_CANNOT_RENDER;
  }
  if (!resampler_) return S_OK;

  const int inSamples = decoded ? decoded->nb_samples : 0;
  // Room for this input plus whatever the resampler still holds; with no input this is the drain.
  const int room = swr_get_out_samples(resampler_.get(), inSamples);
  if (room <= 0) return S_OK;
  FramePtr out = NewFrame();
  if (!out) return E_OUTOFMEMORY;
  out->format = encoder_->sample_fmt;
  out->nb_samples = room;
  if (av_channel_layout_copy(&out->ch_layout, &encoder_->ch_layout) < 0 || av_frame_get_buffer(out.get(), 0) < 0)
    return E_OUTOFMEMORY;
  const int made = swr_convert(resampler_.get(), out->data, room,
                               decoded ? const_cast<const uint8_t**>(decoded->extended_data) : nullptr, inSamples);
  if (made < 0) return S_OK;  // a frame the resampler refuses is dropped like a damaged one
  int offset = 0;
  // Example: with 300 samples to skip and 1024 made, 724 go into the FIFO; with 200 made, none go
  // in and 100 remain to skip.
  if (samplesToSkip_ > 0) {
    offset = static_cast<int>(std::min<int64_t>(samplesToSkip_, made));
    samplesToSkip_ -= offset;
  }
  if (made - offset <= 0) return S_OK;
  std::array<void*, AV_NUM_DATA_POINTERS> planes{};
  const int bytes = av_get_bytes_per_sample(encoder_->sample_fmt);
  // Each channel's plane is advanced past the skipped samples.
  for (int c = 0; c < encoder_->ch_layout.nb_channels; ++c) planes[c] = out->extended_data[c] + offset * bytes;
  if (av_audio_fifo_write(fifo_.get(), planes.data(), made - offset) < 0) return E_OUTOFMEMORY;
  samplesIn_ += made - offset;
  return S_OK;
}

HRESULT AudioChain::AddSilence(int64_t samples, WriterInput& output, std::stop_token stop) {
  if (samples <= 0) return S_OK;
  // Pending skips eat silence first: 100 to skip against 480 of silence leaves 380 added.
  if (samplesToSkip_ >= samples) {
    samplesToSkip_ -= samples;
    return S_OK;
  }
  samples -= samplesToSkip_;
  samplesToSkip_ = 0;
  FramePtr silence = NewFrame();
  if (!silence) return E_OUTOFMEMORY;
  // One silent chunk is built once and written as often as needed.
  constexpr int kChunk = 4096;
  silence->format = encoder_->sample_fmt;
  silence->nb_samples = kChunk;
  if (av_channel_layout_copy(&silence->ch_layout, &encoder_->ch_layout) < 0 ||
      av_frame_get_buffer(silence.get(), 0) < 0)
    return E_OUTOFMEMORY;
  av_samples_set_silence(silence->extended_data, 0, kChunk, encoder_->ch_layout.nb_channels, encoder_->sample_fmt);
  // Encoded as it goes, so that a long gap takes no more memory than a short one.
  while (samples > 0 && !stop.stop_requested()) {
    const int n = static_cast<int>(std::min<int64_t>(samples, kChunk));
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(silence->extended_data), n) < 0) return E_OUTOFMEMORY;
    samplesIn_ += n;
    samples -= n;
    if (HRESULT hr = EncodeReady(false, output, stop); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT AudioChain::EncodeReady(bool last, WriterInput& output, std::stop_token stop) {
  const int frameSize = encoder_->frame_size;
  // Only full frames leave the FIFO, except on the last call, which also takes the remainder.
  while (av_audio_fifo_size(fifo_.get()) >= frameSize || (last && av_audio_fifo_size(fifo_.get()) > 0)) {
    // A stop ends encoding without an error status.
    if (stop.stop_requested()) return S_OK;
    FramePtr frame = NewFrame();
    if (!frame) return E_OUTOFMEMORY;
    frame->format = encoder_->sample_fmt;
    frame->nb_samples = frameSize;
    frame->sample_rate = encoder_->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
      return E_OUTOFMEMORY;
    const int got = av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), frameSize);
    if (got < frameSize)  // the last frame is filled up with silence
      av_samples_set_silence(frame->extended_data, std::max(got, 0), frameSize - std::max(got, 0),
                             encoder_->ch_layout.nb_channels, encoder_->sample_fmt);
    // Times count samples in the encoder's time base of 1/sample_rate; fifoStart_ moves by a whole
    // frame, padding included.
    frame->pts = fifoStart_;
    fifoStart_ += frameSize;
    if (HRESULT hr = Encode(frame.get(), output, stop); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT AudioChain::Encode(AVFrame* frame, WriterInput& output, std::stop_token stop) {
  int rc = avcodec_send_frame(encoder_.get(), frame);
  // AVERROR_EOF from send means the encoder was already flushed; its remaining packets are still
  // collected.
  if (rc < 0 && rc != AVERROR_EOF) return StatusFromAv(rc, E_FAIL);
  for (;;) {
    PacketPtr packet = NewPacket();
    if (!packet) return E_OUTOFMEMORY;
    rc = avcodec_receive_packet(encoder_.get(), packet.get());
    // EAGAIN means the encoder needs more input; EOF means it has given out everything after the
    // flush.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return S_OK;
    if (rc < 0) return StatusFromAv(rc, E_FAIL);
    // The encoder dates its packets back by its priming delay (the first packet starts before the
    // first sample), so that the decoded sound lines up with the source's: those times are kept. The
    // writer moves every stream alike so that none starts before 0.
    packet->dts = packet->pts;
    // The silence that fills up the last frame is not part of the stream's length.
    packet->duration = std::clamp<int64_t>(samplesIn_ - packet->pts, 0, packet->duration);
    // Deliver answering false means the run was stopped, which is not treated as a failure.
    if (!output.Deliver(std::move(packet), encoder_->time_base, stop)) return S_OK;  // stopped
  }
}

}  // namespace media::engine
