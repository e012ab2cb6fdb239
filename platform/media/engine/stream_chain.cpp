/*
 * Runs a chain's conversion, and ends its writer input only after a successful, unstopped run.
 * CanConvert opens a decoder and an encoder as a trial and drops them. CreateStreamChain calls it
 * first, then builds a video or audio chain by kind.
 */
#include "engine/stream_chain.h"

#include "com/hresult.h"
#include "engine/audio/audio_chain.h"
#include "engine/base/decoder.h"
#include "engine/video/video_chain.h"

namespace media::engine {

HRESULT StreamChain::Run(PacketQueue& input, WriterInput output, std::stop_token stop) {
  const HRESULT hr = Convert(input, output, stop);
  // A stop leaves the input unended even when Convert returned S_OK.
  if (SUCCEEDED(hr) && !stop.stop_requested()) output.End();
  return hr;
}

HRESULT CanConvert(const AVStream& stream, StreamKind kind) {
  CodecContextPtr decoder;
  if (HRESULT hr = OpenDecoder(stream, &decoder, 1); FAILED(hr)) return hr;
  CodecContextPtr encoder;
  // Audio needs only an encoder opened; video needs its format resolved first.
  if (kind == StreamKind::kAudio) return OpenAudioEncoder(stream, &encoder);
  VideoFormat format;
  if (HRESULT hr = VideoFormatOf(stream, 0, &format); FAILED(hr)) return hr;
  return OpenVideoEncoder(format, &encoder);
}

HRESULT CreateStreamChain(const AVStream& stream, StreamKind kind, REFERENCE_TIME origin,
                          std::unique_ptr<StreamChain>* chain) {
  if (HRESULT hr = CanConvert(stream, kind); FAILED(hr)) return hr;
  return kind == StreamKind::kVideo ? VideoChain::Create(stream, origin, chain)
                                    : AudioChain::Create(stream, origin, chain);
}

}  // namespace media::engine
