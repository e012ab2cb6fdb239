// libavformat's ASF muxer writing to the output file's descriptor. A seekable file gets its header
// rewritten at the end with the real duration and packet count, then completed with the real bit
// rates (asf_header.h); a pipe or device gets the stream as it goes, its header written once at the
// start (length and rates unknown), readable as it arrives. Either way the file has an ID of its own
// and carries the source's tags, chapters (as markers) and date.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "com/types.h"
#include "engine/base/construction_key.h"
#include "engine/base/fd_io.h"
#include "engine/base/ffmpeg_handles.h"
#include "engine/base/unique_fd.h"
#include "engine/output/asf_header.h"
#include "engine/output/interleaver.h"
#include "engine/output/output_file.h"
#include "engine/source/source_description.h"

namespace media::engine {

class AsfMuxer {
 public:
  explicit AsfMuxer(ConstructionKey<AsfMuxer>) {}
  static HRESULT Create(std::unique_ptr<AsfMuxer>* muxer);

  // A stream carrying what this encoder makes; streams are numbered in the order they are added.
  HRESULT AddStream(const AVCodecContext& encoder);

  // What the file says of itself, from its source; before Open.
  HRESULT Describe(const SourceDescription& description);

  // Starts writing to the file's descriptor (once it is open); a write waiting on a pipe or device
  // gives up when `stop` is triggered.
  HRESULT Open(const OutputFile& file, std::stop_token stop);
  HRESULT WriteHeader();
  // The packet's timestamps are in the time base of its stream's encoder. A packet earlier than one
  // already written (a stream that the source delivered far behind the other, see Interleaver) is
  // moved up to the latest time written, and the rest of its stream with it.
  HRESULT Write(TimedPacket& packet);
  // Writes the trailer (index, final header) and flushes everything to the file.
  HRESULT Finish();

 private:
  HRESULT WriteStatus(int rc) const;
  // Hands what the muxer's I/O still holds to the file.
  HRESULT Flush();
  // The header written to a pipe or device: the muxer's, with the file's ID.
  HRESULT WriteDirectHeader();
  // Completes the header of a seekable file as the muxer last wrote it; `finished`: with the real
  // figures of the whole file.
  HRESULT CompleteHeader(bool finished);

  WriteTarget target_;
  // The header is read back through a descriptor of the muxer's own: the file's is open for writing.
  UniqueFd reader_;
  bool direct_ = false;
  asf::Guid fileId_ = asf::NewFileId();
  std::vector<int64_t> streamBytes_;  // what each stream's packets hold
  IoContextPtr io_;
  OutputFormatPtr format_;  // declared after io_: freed before its I/O
  std::vector<AVRational> encoderTimeBases_;
  // Keeping the times handed to FFmpeg's muxer from going back (see Write): how far each stream has
  // been moved up, in its time base, and the latest time written.
  std::vector<int64_t> shifts_;
  std::optional<int64_t> start_;  // ms: the first packet's time, or 0 when it is not before 0
  int64_t lastTime_ = AV_NOPTS_VALUE;
  AVRational lastTimeBase_{1, 1};
};

}  // namespace media::engine
