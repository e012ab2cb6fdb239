// The ASF writer at work: takes the encoded packets of its inputs in time order, paced by the reference
// clock when the graph has one, writes them to its output file and finishes that file.
#pragma once

#include <atomic>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "com/types.h"
#include "engine/base/construction_key.h"
#include "engine/output/asf_muxer.h"
#include "engine/output/interleaver.h"
#include "engine/output/output_file.h"
#include "media/media_interfaces.h"

namespace media::engine {

class AsfWriter {
 public:
  // `limits`: what each input may have waiting.
  AsfWriter(ConstructionKey<AsfWriter>, const std::vector<InputLimit>& limits);
  // Creates the output file for `name` with one stream per encoder, in order, saying of itself what
  // `description` says of its source.
  static HRESULT Create(const std::string& name, const std::vector<const AVCodecContext*>& inputs,
                        const SourceDescription& description, std::unique_ptr<AsfWriter>* writer);

  Interleaver& Inputs() { return interleaver_; }

  // Writes until every input has ended (then finishes the file) or until stopped (then finishes the
  // file with what was written, unless abandoned first). `position` rises to the end time of what was
  // written.
  HRESULT Run(std::stop_token stop, IReferenceClock* clock, std::atomic<REFERENCE_TIME>& position);
  // The conversion failed and the file is going to be removed: a stopped Run does not finish it. Told
  // by the conversion before it stops the writer.
  void Abandon() { abandoned_ = true; }

  // After Run: puts the finished file under its name, or removes it.
  HRESULT Commit() { return file_->Commit(); }
  void Discard() { file_->Discard(); }

 private:
  // Waits until the clock reaches `time` after the start; false when stopped first.
  bool WaitForClock(IReferenceClock* clock, REFERENCE_TIME time, std::stop_token stop) const;

  Interleaver interleaver_;
  std::unique_ptr<OutputFile> file_;
  std::unique_ptr<AsfMuxer> muxer_;
  REFERENCE_TIME clockStart_ = 0;
  std::atomic<bool> abandoned_ = false;
};

}  // namespace media::engine
