#include "engine/output/asf_muxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>

#include "engine/base/fd_io.h"
#include "engine/base/media_time.h"
#include "engine/base/positioned_io.h"
#include "engine/base/status.h"

namespace media::engine {
namespace {

// Times the muxer is given are counted in ASF's own unit, the millisecond.
constexpr AVRational kMuxerTimeBase{1, 1000};
// Far more than any header the muxer writes (its markers and tags included).
constexpr uint64_t kMaxHeaderBytes = 64 << 20;

// Bits per second of `bytes` sent over `duration` (100-ns units), rounded up.
uint32_t BitRate(uint64_t bytes, uint64_t duration) {
  const double rate = std::ceil(static_cast<double>(bytes) * 8 * kUnitsPerSecond / static_cast<double>(duration));
  return static_cast<uint32_t>(std::min<double>(rate, UINT32_MAX));
}

// Now, as FFmpeg writes times.
std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char text[32] = "";
  if (gmtime_r(&now, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

HRESULT AsfMuxer::Create(std::unique_ptr<AsfMuxer>* muxer) {
  auto self = std::make_unique<AsfMuxer>(ConstructionKey<AsfMuxer>());
  const AVOutputFormat* format = av_guess_format("asf", nullptr, nullptr);
  if (!format) return E_FAIL;
  AVFormatContext* context = nullptr;
  if (avformat_alloc_output_context2(&context, format, nullptr, nullptr) < 0 || !context) return E_OUTOFMEMORY;
  self->format_.reset(context);
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  *muxer = std::move(self);
  return S_OK;
}

HRESULT AsfMuxer::Describe(const SourceDescription& description) {
  AVFormatContext& format = *format_;
  for (const auto& [key, value] : description.tags)
    if (av_dict_set(&format.metadata, key.c_str(), value.c_str(), 0) < 0) return E_OUTOFMEMORY;
  // The muxer takes this as the file's creation date, not as a tag.
  const std::string created = description.creationTime.empty() ? Now() : description.creationTime;
  if (av_dict_set(&format.metadata, "creation_time", created.c_str(), 0) < 0) return E_OUTOFMEMORY;

  for (const SourceDescription::Chapter& c : description.chapters) {
    auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!chapter) return E_OUTOFMEMORY;
    chapter->id = format.nb_chapters;
    chapter->time_base = kMediaTimeBase;
    chapter->start = c.start;
    chapter->end = c.end;
    // Owned by the context from here on: avformat_free_context frees it and its tags.
    if (av_dynarray_add_nofree(&format.chapters, reinterpret_cast<int*>(&format.nb_chapters), chapter) < 0) {
      av_free(chapter);
      return E_OUTOFMEMORY;
    }
    if (!c.title.empty() && av_dict_set(&chapter->metadata, "title", c.title.c_str(), 0) < 0) return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT AsfMuxer::Open(const OutputFile& file, std::stop_token stop) {
  direct_ = file.Direct();
  if (!direct_) {
    // The header is completed from what the muxer wrote, read back through the same open file (also
    // one without a name, O_TMPFILE, opens this way). Without it the file keeps the muxer's header.
    reader_ = UniqueFd(::open(("/proc/self/fd/" + std::to_string(file.Fd())).c_str(), O_RDONLY | O_CLOEXEC));
  }
  // The muxer writes after room for what the completed header adds.
  const int64_t room = reader_ ? static_cast<int64_t>(asf::AddedBytes(static_cast<int>(format_->nb_streams))) : 0;
  target_ = {file.Fd(), std::move(stop), room};
  if (room > 0 && lseek(file.Fd(), room, SEEK_SET) < 0) return StatusFromErrno(errno, IoDirection::kWrite);
  io_ = NewWriteIo(&target_, !direct_);
  if (!io_) return E_OUTOFMEMORY;
  // A reader of a pipe or device gets each packet as it is written.
  if (file.Direct()) format_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  format_->pb = io_.get();
  return S_OK;
}

HRESULT AsfMuxer::AddStream(const AVCodecContext& encoder) {
  AVStream* stream = avformat_new_stream(format_.get(), nullptr);
  if (!stream) return E_OUTOFMEMORY;
  if (avcodec_parameters_from_context(stream->codecpar, &encoder) < 0) return E_OUTOFMEMORY;
  stream->time_base = encoder.time_base;
  stream->sample_aspect_ratio = encoder.sample_aspect_ratio;
  if (encoder.codec_type == AVMEDIA_TYPE_VIDEO && encoder.framerate.num > 0) stream->avg_frame_rate = encoder.framerate;
  encoderTimeBases_.push_back(encoder.time_base);
  shifts_.push_back(0);
  streamBytes_.push_back(0);
  return S_OK;
}

HRESULT AsfMuxer::WriteStatus(int rc) const {
  if (format_->pb && format_->pb->error < 0) return StatusFromAv(format_->pb->error, E_FAIL, IoDirection::kWrite);
  return StatusFromAv(rc, E_FAIL, IoDirection::kWrite);
}

HRESULT AsfMuxer::Flush() {
  avio_flush(format_->pb);
  return format_->pb->error < 0 ? WriteStatus(format_->pb->error) : S_OK;
}

HRESULT AsfMuxer::WriteHeader() {
  if (direct_) return WriteDirectHeader();
  const int rc = avformat_write_header(format_.get(), nullptr);
  if (rc < 0) return WriteStatus(rc);
  if (HRESULT hr = Flush(); FAILED(hr)) return hr;
  return CompleteHeader(false);
}

HRESULT AsfMuxer::WriteDirectHeader() {
  // Made in memory, then sent: a pipe cannot be gone back over. Not seekable, so that the muxer
  // writes what it writes for a pipe.
  AVIOContext* memory = nullptr;
  if (avio_open_dyn_buf(&memory) < 0) return E_OUTOFMEMORY;
  memory->seekable = 0;
  format_->pb = memory;
  const int rc = avformat_write_header(format_.get(), nullptr);
  format_->pb = io_.get();
  uint8_t* bytes = nullptr;
  const int size = avio_close_dyn_buf(memory, &bytes);
  std::span<uint8_t> header(bytes, static_cast<std::size_t>(std::max(size, 0)));
  if (rc >= 0) asf::PutFileId(header, fileId_);
  if (rc >= 0) avio_write(io_.get(), header.data(), static_cast<int>(header.size()));
  av_free(bytes);
  if (rc < 0) return WriteStatus(rc);
  return Flush();
}

HRESULT AsfMuxer::CompleteHeader(bool finished) {
  const int fd = target_.fd;
  const int in = reader_.Get();
  if (in < 0) return S_OK;
  const int64_t room = target_.offset;
  std::vector<uint8_t> muxed(30);
  if (HRESULT hr = ReadAt(in, muxed, room); FAILED(hr)) return hr;
  const uint64_t size = asf::HeaderObjectSize(muxed);
  if (size < muxed.size() || size > kMaxHeaderBytes) return E_UNEXPECTED;
  muxed.resize(size);
  if (HRESULT hr = ReadAt(in, muxed, room); FAILED(hr)) return hr;

  asf::HeaderFigures figures{fileId_, 0, std::vector<uint32_t>(streamBytes_.size(), 0)};
  const uint64_t duration = asf::SendDuration(muxed);
  struct stat st {};
  if (finished && duration > 0 && fstat(fd, &st) == 0) {
    // What a player that seeks by this rate needs: the file's bytes over its time.
    figures.maxBitrate = BitRate(static_cast<uint64_t>(st.st_size), duration);
    for (std::size_t n = 0; n < streamBytes_.size(); ++n)
      figures.streamBitrates[n] = BitRate(static_cast<uint64_t>(streamBytes_[n]), duration);
  }
  const std::vector<uint8_t> header = asf::CompleteHeader(muxed, figures, room);
  if (header.size() != muxed.size() + static_cast<std::size_t>(room)) return E_UNEXPECTED;
  if (HRESULT hr = WriteAt(fd, header, 0); FAILED(hr)) return hr;

  // The Data object right after it, and the index after that, carry the same File ID.
  int64_t at = static_cast<int64_t>(header.size());
  for (int object = 0; object < (finished ? 2 : 1); ++object) {
    std::array<uint8_t, 24> start{};
    if (FAILED(ReadAt(in, start, at))) break;  // no index
    const std::size_t idAt = asf::FileIdOffset(start);
    if (idAt == 0) break;
    if (HRESULT hr = WriteAt(fd, fileId_, at + static_cast<int64_t>(idAt)); FAILED(hr)) return hr;
    uint64_t objectSize = 0;
    for (int i = 7; i >= 0; --i) objectSize = (objectSize << 8) | start[16 + static_cast<std::size_t>(i)];
    at += static_cast<int64_t>(objectSize);
  }
  return S_OK;
}

HRESULT AsfMuxer::Write(TimedPacket& packet) {
  AVPacket* p = packet.packet.get();
  p->stream_index = packet.input;
  const AVRational timeBase = format_->streams[packet.input]->time_base;
  av_packet_rescale_ts(p, encoderTimeBases_[static_cast<size_t>(packet.input)], timeBase);
  if (p->dts == AV_NOPTS_VALUE) p->dts = p->pts;
  if (p->dts == AV_NOPTS_VALUE) return E_UNEXPECTED;  // every chain times its packets

  // ASF has no times before 0, and a sound encoder dates its first packets back by its delay: when
  // the first packet written (the earliest of all, see Interleaver) lies before 0, every stream moves
  // up alike by as much, so that sound and picture keep their places to each other. Kept rather than
  // left to libavformat's avoid_negative_ts, which moves the packets alike but not the chapters, and
  // keeps how far to itself: the chapters move by start_ too (Finish).
  if (!start_) start_ = std::min<int64_t>(av_rescale_q(p->dts, timeBase, kMuxerTimeBase), 0);
  const int64_t moveUp = av_rescale_q(-*start_, kMuxerTimeBase, timeBase);
  p->dts += moveUp;
  if (p->pts != AV_NOPTS_VALUE) p->pts += moveUp;

  // FFmpeg's ASF muxer gives each data packet the time of its first payload and aborts the process
  // when a later payload in it is earlier. Times written therefore never go back: a stream that
  // arrives behind is moved up, and stays moved, so that its own times keep their spacing.
  int64_t& shift = shifts_[static_cast<size_t>(packet.input)];
  if (lastTime_ != AV_NOPTS_VALUE && av_compare_ts(p->dts + shift, timeBase, lastTime_, lastTimeBase_) < 0)
    shift = av_rescale_q_rnd(lastTime_, lastTimeBase_, timeBase,
                             static_cast<AVRounding>(AV_ROUND_UP | AV_ROUND_PASS_MINMAX)) -
            p->dts;
  p->dts += shift;
  if (p->pts != AV_NOPTS_VALUE) p->pts += shift;
  if (lastTime_ == AV_NOPTS_VALUE || av_compare_ts(p->dts, timeBase, lastTime_, lastTimeBase_) > 0) {
    lastTime_ = p->dts;
    lastTimeBase_ = timeBase;
  }
  streamBytes_[static_cast<size_t>(packet.input)] += p->size;
  const int rc = av_write_frame(format_.get(), p);
  return rc < 0 ? WriteStatus(rc) : S_OK;
}

HRESULT AsfMuxer::Finish() {
  // Chapters start where their pictures and sound do: moved up with every stream (see Write). The
  // trailer writes the markers again.
  if (start_ && *start_ < 0)
    for (unsigned i = 0; i < format_->nb_chapters; ++i) {
      AVChapter& chapter = *format_->chapters[i];
      chapter.start += av_rescale_q(-*start_, kMuxerTimeBase, chapter.time_base);
      chapter.end += av_rescale_q(-*start_, kMuxerTimeBase, chapter.time_base);
    }
  const int rc = av_write_trailer(format_.get());
  if (rc < 0) return WriteStatus(rc);
  if (HRESULT hr = Flush(); FAILED(hr)) return hr;
  return direct_ ? S_OK : CompleteHeader(true);
}

}  // namespace media::engine
