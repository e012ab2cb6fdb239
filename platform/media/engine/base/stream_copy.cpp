/*
 * Copies a demuxed AVStream into a format context of its own, so other threads read stream facts
 * that stay fixed while the demuxer keeps updating its original. Make fills the copy completely
 * before handing it to the caller.
 */
#include "engine/base/stream_copy.h"

#include <cstring>

namespace media::engine {

HRESULT StreamCopy::Make(const AVStream& stream, std::unique_ptr<StreamCopy>* copy) {
  // Cleared first, so on any failure the caller holds null and the partial copy is freed along
  // with self.
  copy->reset();
  auto self = std::make_unique<StreamCopy>(ConstructionKey<StreamCopy>());
  self->holder_ = OutputFormatPtr(avformat_alloc_context());
  if (!self->holder_) return E_OUTOFMEMORY;
  AVStream* to = avformat_new_stream(self->holder_.get(), nullptr);
  if (!to || avcodec_parameters_copy(to->codecpar, stream.codecpar) < 0) return E_OUTOFMEMORY;
  // The fields beyond the codec parameters are set one by one. The index is overwritten so it
  // matches the source, although this is the holder's stream 0.
  to->index = stream.index;
  to->id = stream.id;
  to->time_base = stream.time_base;
  to->start_time = stream.start_time;
  to->duration = stream.duration;
  to->nb_frames = stream.nb_frames;
  to->disposition = stream.disposition;
  to->sample_aspect_ratio = stream.sample_aspect_ratio;
  to->avg_frame_rate = stream.avg_frame_rate;
  to->r_frame_rate = stream.r_frame_rate;
  if (av_dict_copy(&to->metadata, stream.metadata, 0) < 0) return E_OUTOFMEMORY;
  for (int i = 0; i < stream.nb_side_data; ++i) {
    const AVPacketSideData& data = stream.side_data[i];
    uint8_t* bytes = av_stream_new_side_data(to, data.type, data.size);
    if (!bytes) return E_OUTOFMEMORY;
    std::memcpy(bytes, data.data, data.size);
  }
  *copy = std::move(self);
  return S_OK;
}

}  // namespace media::engine
