#include "engine/video/video_chain.h"

#include "engine/video/pool_size.h"
#include "engine/video/segment_pool.h"

namespace media::engine {

HRESULT VideoChain::Create(const AVStream& stream, REFERENCE_TIME origin, std::unique_ptr<StreamChain>* chain) {
  auto self = std::make_unique<VideoChain>(ConstructionKey<VideoChain>());
  if (HRESULT hr = VideoFormatOf(stream, origin, &self->format_); FAILED(hr)) return hr;
  if (HRESULT hr = OpenVideoEncoder(self->format_, &self->encoder_); FAILED(hr)) return hr;
  *chain = std::move(self);
  return S_OK;
}

HRESULT VideoChain::Convert(PacketQueue& input, WriterInput& output, std::stop_token stop) {
  const AVCodecParameters& source = *format_.stream->codecpar;
  SegmentPool pool(format_, VideoWorkers(source.width, source.height, static_cast<AVPixelFormat>(source.format)));
  return pool.Run(input, output, stop);
}

}  // namespace media::engine
