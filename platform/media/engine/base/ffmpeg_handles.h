// Owners for FFmpeg's objects: each one is freed by the call FFmpeg pairs with its allocation.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace media::engine {

// Input contexts go through avformat_close_input rather than a bare free, so that what opening the
// input set up is released with the context.
struct InputFormatDeleter {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
// avformat_free_context does not close the context's pb, so an output's I/O context stays owned by
// its own IoContextPtr and must outlive this one.
struct OutputFormatDeleter {
  void operator()(AVFormatContext* p) const { avformat_free_context(p); }
};
// The FFmpeg frees that take a pointer's address null only the local copy `p`, which unique_ptr
// discards anyway.
struct CodecContextDeleter {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct CodecParametersDeleter {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct FilterGraphDeleter {
  void operator()(AVFilterGraph* p) const { avfilter_graph_free(&p); }
};
struct ScaleDeleter {
  void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct ResampleDeleter {
  void operator()(SwrContext* p) const { swr_free(&p); }
};
// av_audio_fifo_free takes the pointer itself, not its address.
struct AudioFifoDeleter {
  void operator()(AVAudioFifo* p) const { av_audio_fifo_free(p); }
};
struct IoContextDeleter {
  void operator()(AVIOContext* p) const {
    // avio_context_free does not free the I/O buffer, so it is freed first, taken from the context
    // because libavformat may have replaced the one handed to avio_alloc_context. The null check
    // covers a direct call with null.
    if (p) av_freep(&p->buffer);
    avio_context_free(&p);
  }
};

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using ScalePtr = std::unique_ptr<SwsContext, ScaleDeleter>;
using ResamplePtr = std::unique_ptr<SwrContext, ResampleDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;

// Both return null when allocation fails. DecodeStream, for one, checks for this and answers
// E_OUTOFMEMORY.
inline PacketPtr NewPacket() { return PacketPtr(av_packet_alloc()); }
inline FramePtr NewFrame() { return FramePtr(av_frame_alloc()); }

}  // namespace media::engine
