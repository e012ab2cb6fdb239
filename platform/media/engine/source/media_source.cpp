#include "engine/source/media_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "com/hresult.h"
#include "engine/base/fd_io.h"
#include "engine/base/media_time.h"
#include "engine/base/status.h"
#include "engine/source/input_confinement.h"
#include "engine/source/input_limits.h"

namespace media::engine {
namespace {

// How many damaged reads in a row end the input as if it had ended there.
constexpr int kMaxDamagedReads = 1000;

// The status of a failed open or probe. Read errors keep their own status; anything FFmpeg could not
// make sense of, including a header asking for more memory than the input limits allow, is not a file
// the engine reads.
HRESULT OpenStatus(int rc) {
  if (rc == AVERROR(ENOMEM)) return VFW_E_UNKNOWN_FILE_TYPE;
  const HRESULT hr = StatusFromAv(rc, VFW_E_UNKNOWN_FILE_TYPE);
  return hr == E_FAIL ? VFW_E_UNKNOWN_FILE_TYPE : hr;
}

}  // namespace

HRESULT MediaSource::Open(const std::string& path, std::unique_ptr<MediaSource>* source) {
  SilenceFfmpeg();
  limits::LimitAllocations();
  source->reset();
  auto s = std::make_unique<MediaSource>(ConstructionKey<MediaSource>());

  // Non-blocking only while opening: a FIFO without a writer must not hold up the graph (it reads as
  // empty, so not as media).
  s->fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!s->fd_) return StatusFromOpenErrno(errno, path);
  fcntl(s->fd_.Get(), F_SETFL, fcntl(s->fd_.Get(), F_GETFL) & ~O_NONBLOCK);
  struct stat st {};
  if (fstat(s->fd_.Get(), &st) != 0) return StatusFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  s->identity_ = {st.st_dev, st.st_ino};

  s->io_ = NewReadIo(s->fd_.Get());
  if (!s->io_) return E_OUTOFMEMORY;
  // The name only helps the probe guess by extension; the data comes from the descriptor.
  const AVInputFormat* kind = nullptr;
  int rc = av_probe_input_buffer2(s->io_.get(), &kind, path.c_str(), nullptr, 0, 0);
  if (rc < 0) return OpenStatus(rc);
  if (confinement::NamesOtherResources(*kind)) return VFW_E_UNKNOWN_FILE_TYPE;

  AVFormatContext* format = avformat_alloc_context();
  if (!format) return E_OUTOFMEMORY;
  format->pb = s->io_.get();
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  limits::LimitInput(*format);
  if (!confinement::Confine(*format, s->reachAttempts_)) {
    avformat_free_context(format);
    return E_OUTOFMEMORY;
  }
  rc = avformat_open_input(&format, path.c_str(), kind, nullptr);  // frees the context on failure
  if (rc < 0) return s->reachAttempts_.nestedOpens > 0 ? VFW_E_UNKNOWN_FILE_TYPE : OpenStatus(rc);
  s->format_.reset(format);
  rc = avformat_find_stream_info(format, nullptr);
  // An input that asked for another file is one that names other resources, whatever came of it.
  if (s->reachAttempts_.nestedOpens > 0) return VFW_E_UNKNOWN_FILE_TYPE;
  if (rc < 0 && rc != AVERROR_EOF) return OpenStatus(rc);

  OfferedOutputs offered = OutputsOf(*format);
  s->outputs_ = std::move(offered.outputs);
  if (offered.stillPicture) s->StartStillPicture(*offered.stillPicture);
  if (s->outputs_.empty()) return VFW_E_UNKNOWN_FILE_TYPE;
  *source = std::move(s);
  return S_OK;
}

MediaSource::~MediaSource() = default;

std::optional<REFERENCE_TIME> MediaSource::Duration() {
  // libavformat's guess from the bit rate, where the header says nothing, can be seconds off: the
  // packets' own times say better, where they can be read.
  if (format_->duration > 0 && format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
    if (!measured_) measured_ = Measure();
    if (*measured_) return *measured_;
  }
  if (format_->duration > 0) return ToMediaTime(format_->duration, AV_TIME_BASE_Q);
  REFERENCE_TIME longest = 0;
  for (const SourceOutput& output : outputs_) {
    const AVStream* stream = format_->streams[output.streamIndex];
    if (stream->duration > 0) longest = std::max(longest, ToMediaTime(stream->duration, stream->time_base));
  }
  if (longest > 0) return longest;
  // A header without the length (a WebM as browsers record it, a Matroska file written to a pipe):
  // measured as FFmpeg's tools measure it, by the times of the packets up to the end.
  if (!measured_) measured_ = Measure();
  return *measured_;
}

std::optional<REFERENCE_TIME> MediaSource::Measure() {
  // Only what can be read again from the start: a pipe's packets would be gone.
  if (!format_->pb || !(format_->pb->seekable & AVIO_SEEKABLE_NORMAL)) return std::nullopt;
  std::vector<int> indexes;
  for (const SourceOutput& output : outputs_)
    if (output.streamIndex != stillIndex_) indexes.push_back(output.streamIndex);
  std::optional<REFERENCE_TIME> end;
  PacketPtr packet = NewPacket();
  if (!packet) return std::nullopt;
  read_ = true;  // the next run starts from the beginning again
  int damaged = 0;
  for (;;) {
    const int rc = av_read_frame(format_.get(), packet.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR(EINTR)) continue;
    if (rc == AVERROR_EOF || (rc < 0 && ++damaged > kMaxDamagedReads)) break;
    if (rc < 0) continue;
    damaged = 0;
    const AVStream* stream = format_->streams[packet->stream_index];
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts != AV_NOPTS_VALUE && std::find(indexes.begin(), indexes.end(), packet->stream_index) != indexes.end()) {
      const REFERENCE_TIME packetEnd = av_sat_add64(
          ToMediaTime(ts, stream->time_base), ToMediaTime(std::max<int64_t>(packet->duration, 0), stream->time_base));
      end = std::max(end.value_or(packetEnd), packetEnd);
    }
    av_packet_unref(packet.get());
  }
  if (!end) return std::nullopt;
  const REFERENCE_TIME length = *end - StartTime(indexes);
  if (length <= 0) return std::nullopt;
  return length;
}

void MediaSource::StartStillPicture(int streamIndex) {
  // Shown from where the sound starts.
  std::vector<int> others;
  for (const SourceOutput& output : outputs_)
    if (output.streamIndex != streamIndex) others.push_back(output.streamIndex);
  still_.emplace(*format_->streams[streamIndex], StartTime(others));
  stillIndex_ = streamIndex;
}

REFERENCE_TIME MediaSource::StartTime(const std::vector<int>& streamIndexes) const {
  std::optional<REFERENCE_TIME> earliest;
  for (int index : streamIndexes) {
    if (index == stillIndex_) continue;  // dated by the others
    const AVStream* stream = format_->streams[index];
    if (stream->start_time == AV_NOPTS_VALUE) continue;
    const REFERENCE_TIME t = ToMediaTime(stream->start_time, stream->time_base);
    if (!earliest || t < *earliest) earliest = t;
  }
  if (earliest) return *earliest;
  if (format_->start_time != AV_NOPTS_VALUE) return ToMediaTime(format_->start_time, AV_TIME_BASE_Q);
  return 0;
}

HRESULT MediaSource::ReadPacket(AVPacket* packet) {
  read_ = true;
  for (;;) {
    if (still_)
      if (const HRESULT hr = still_->Next(packet); hr != S_FALSE) return hr;
    const int rc = av_read_frame(format_.get(), packet);
    if (rc >= 0) {
      damagedReads_ = 0;
      if (!still_) return S_OK;
      if (packet->stream_index == stillIndex_) {  // the picture itself: it comes as the still's packets
        av_packet_unref(packet);
        continue;
      }
      const AVStream* stream = format_->streams[packet->stream_index];
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && ts != AV_NOPTS_VALUE) {
        const REFERENCE_TIME time = ToMediaTime(ts, stream->time_base);
        still_->Passed(time,
                       av_sat_add64(time, ToMediaTime(std::max<int64_t>(packet->duration, 0), stream->time_base)));
      }
      return S_OK;
    }
    if (rc == AVERROR_EOF) return Ended(packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR(EINTR)) continue;
    if (format_->pb && format_->pb->error < 0 && format_->pb->error != AVERROR_EOF)
      return StatusFromAv(format_->pb->error, E_FAIL);
    if (IsNegatedErrno(rc) && rc != AVERROR(EINVAL) && rc != AVERROR(ENOMEM)) return StatusFromAv(rc, E_FAIL);
    // Damaged data (also a packet claiming a size beyond the input limits): the demuxer resynchronises
    // on the next read. Endless damage ends the input.
    if (++damagedReads_ > kMaxDamagedReads) return Ended(packet);
  }
}

HRESULT MediaSource::Ended(AVPacket* packet) {
  if (!still_) return S_FALSE;
  still_->Ended();
  return still_->Next(packet);
}

HRESULT MediaSource::Rewind() {
  if (!read_) return S_OK;
  read_ = false;
  damagedReads_ = 0;
  if (still_) still_->Rewind();
  const int64_t start = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
  int rc = avformat_seek_file(format_.get(), -1, INT64_MIN, start, start, 0);
  if (rc < 0) rc = av_seek_frame(format_.get(), -1, start, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) rc = av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BYTE);
  return rc < 0 ? StatusFromAv(rc, E_FAIL) : S_OK;
}

}  // namespace media::engine
