#include "engine/video/video_chain.h"

#include "engine/video/pool_size.h"
#include "engine/video/segment_pool.h"

namespace media::engine {
namespace {

// What the writer's stream takes from an opened encoder, in a context of its own: the encoder itself,
// with its pictures and tables (megabytes at 4K), need not be held for the whole run beside the pool's.
HRESULT StreamParametersOf(const AVCodecContext& encoder, CodecContextPtr* copy) {
  CodecParametersPtr parameters(avcodec_parameters_alloc());
  CodecContextPtr context(avcodec_alloc_context3(nullptr));
  if (!parameters || !context || avcodec_parameters_from_context(parameters.get(), &encoder) < 0 ||
      avcodec_parameters_to_context(context.get(), parameters.get()) < 0)
    return E_OUTOFMEMORY;
  context->time_base = encoder.time_base;
  context->framerate = encoder.framerate;
  *copy = std::move(context);
  return S_OK;
}

}  // namespace

HRESULT VideoChain::Create(const AVStream& stream, REFERENCE_TIME origin, std::unique_ptr<StreamChain>* chain) {
  auto self = std::make_unique<VideoChain>(ConstructionKey<VideoChain>());
  if (HRESULT hr = VideoFormatOf(stream, origin, &self->format_); FAILED(hr)) return hr;
  CodecContextPtr encoder;
  if (HRESULT hr = OpenVideoEncoder(self->format_, &encoder); FAILED(hr)) return hr;
  if (HRESULT hr = StreamParametersOf(*encoder, &self->encoder_); FAILED(hr)) return hr;
  *chain = std::move(self);
  return S_OK;
}

HRESULT VideoChain::Convert(PacketQueue& input, WriterInput& output, std::stop_token stop) {
  const AVCodecParameters& source = *format_.stream->codecpar;
  SegmentPool pool(format_, VideoWorkers(source.width, source.height, static_cast<AVPixelFormat>(source.format)));
  return pool.Run(input, output, stop);
}

}  // namespace media::engine
