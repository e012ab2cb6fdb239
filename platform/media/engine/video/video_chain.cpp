#include "engine/video/video_chain.h"

#include "engine/output/writer_profile.h"
#include "engine/video/segment_pool.h"

namespace media::engine {

HRESULT VideoChain::Create(const AVStream& stream, REFERENCE_TIME origin, std::unique_ptr<StreamChain>* chain) {
  auto self = std::make_unique<VideoChain>(ConstructionKey<VideoChain>());
  if (HRESULT hr = VideoFormatOf(stream, origin, &self->format_); FAILED(hr)) return hr;
  if (HRESULT hr = OpenVideoEncoder(self->format_, &self->encoder_); FAILED(hr)) return hr;
  *chain = std::move(self);
  return S_OK;
}

HRESULT VideoChain::Run(PacketQueue& input, WriterInput output, std::stop_token stop) {
  if (const int workers = VideoWorkers(); workers > 1) {
    SegmentPool pool(format_, workers);
    return pool.Run(input, output, stop);
  }
  SegmentEncoder encoder(format_);
  // One run over the whole stream: its clock's times are the stream's.
  const auto deliver = [&](EncodedPicture picture, std::stop_token s) {
    return output.Deliver(std::move(picture.packet), profile::kVideoTimeBase, s);
  };
  const HRESULT hr = encoder.Run(
      SegmentRange{}, [&input](std::stop_token s) { return input.Pop(s); }, deliver, stop);
  if (SUCCEEDED(hr) && !stop.stop_requested()) output.End();
  return hr;
}

}  // namespace media::engine
