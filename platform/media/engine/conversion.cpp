#include "engine/conversion.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "engine/source/source_reader.h"

namespace media::engine {
namespace {

// Source packets each chain may have waiting: a few frames of raw video, a second or so of audio.
constexpr std::size_t kVideoPackets = 16;
constexpr std::size_t kAudioPackets = 64;

// The C library gives each thread that allocates an arena of its own and keeps what is freed there for
// that arena: with a thread for every worker, megabytes per worker held apart (about 10 MB at 1080p on
// two workers). The streaming threads allocate little once running (codecs reuse their pictures), so
// one arena costs no measurable speed.
constexpr int kMallocArenas = 1;

}  // namespace

HRESULT Conversion::Start(const ConversionPlan& plan, std::unique_ptr<Conversion>* conversion) {
  conversion->reset();
  mallopt(M_ARENA_MAX, kMallocArenas);  // before any streaming thread allocates
  auto self = std::make_unique<Conversion>(ConstructionKey<Conversion>());
  self->duration_ = plan.duration;
  self->clock_ = ComPtr<IReferenceClock>(plan.clock);

  // Output times count from the earliest start of the streams each source delivers.
  std::map<MediaSource*, std::vector<int>> sourceStreams;
  for (const auto& route : plan.routes) sourceStreams[route.source].push_back(route.streamIndex);
  std::map<MediaSource*, REFERENCE_TIME> origins;
  for (const auto& [source, indexes] : sourceStreams) {
    if (HRESULT hr = source->Rewind(); FAILED(hr)) return hr;
    origins[source] = source->StartTime(indexes);
  }

  std::vector<std::vector<const AVCodecContext*>> writerInputs(plan.outputs.size());
  std::vector<int> inputOfRoute;
  for (const auto& route : plan.routes) {
    // The chains' threads read their own copy of the stream, never the one the reader updates.
    std::unique_ptr<StreamCopy> stream;
    if (HRESULT hr = StreamCopy::Make(*route.source->Stream(route.streamIndex), &stream); FAILED(hr)) return hr;
    std::unique_ptr<StreamChain> chain;
    if (HRESULT hr = CreateStreamChain(stream->Stream(), route.kind, origins[route.source], &chain); FAILED(hr))
      return hr;
    self->streams_.push_back(std::move(stream));
    inputOfRoute.push_back(static_cast<int>(writerInputs[route.writer].size()));
    writerInputs[route.writer].push_back(&chain->EncodedFormat());
    self->chains_.push_back(std::move(chain));
    self->queues_.push_back(
        std::make_unique<PacketQueue>(route.kind == StreamKind::kVideo ? kVideoPackets : kAudioPackets));
  }
  for (std::size_t w = 0; w < plan.outputs.size(); ++w) {
    if (writerInputs[w].empty()) return VFW_E_NOT_CONNECTED;
    // The file says of itself what the source of its first input says of itself.
    SourceDescription description;
    for (const auto& route : plan.routes) {
      if (route.writer != w) continue;
      description = DescriptionOf(route.source->Format(), sourceStreams[route.source], origins[route.source]);
      break;
    }
    std::unique_ptr<AsfWriter> writer;
    if (HRESULT hr = AsfWriter::Create(plan.outputs[w], writerInputs[w], description, &writer); FAILED(hr)) return hr;
    self->writers_.push_back(std::move(writer));
  }

  // Streaming starts downstream first: writers, then chains, then the readers that feed them.
  Conversion* c = self.get();
  for (auto& writer : self->writers_) {
    AsfWriter* w = writer.get();
    if (HRESULT hr = c->tasks_.Spawn([c, w](std::stop_token stop) {
          const HRESULT status = w->Run(stop, c->clock_.Get(), c->position_);
          if (SUCCEEDED(status) && !stop.stop_requested()) c->WriterDone();
          return status;
        });
        FAILED(hr))
      return hr;
  }
  for (std::size_t r = 0; r < plan.routes.size(); ++r) {
    StreamChain* chain = self->chains_[r].get();
    PacketQueue* queue = self->queues_[r].get();
    Interleaver& inputs = self->writers_[plan.routes[r].writer]->Inputs();
    inputs.SetStarved(inputOfRoute[r], [queue] { return queue->Starving(); });
    WriterInput output(inputs, inputOfRoute[r]);
    if (HRESULT hr =
            c->tasks_.Spawn([chain, queue, output](std::stop_token stop) { return chain->Run(*queue, output, stop); });
        FAILED(hr))
      return hr;
  }
  for (const auto& [source, indexes] : sourceStreams) {
    std::map<int, PacketQueue*> queues;
    for (std::size_t r = 0; r < plan.routes.size(); ++r)
      if (plan.routes[r].source == source) queues[plan.routes[r].streamIndex] = self->queues_[r].get();
    MediaSource* s = source;
    if (HRESULT hr = c->tasks_.Spawn([s, queues](std::stop_token stop) { return ReadSource(*s, queues, stop); });
        FAILED(hr))
      return hr;
  }
  *conversion = std::move(self);
  return S_OK;
}

Conversion::~Conversion() {
  Join();
  for (auto& writer : writers_) writer->Discard();
}

void Conversion::Join() {
  tasks_.RequestStop();
  tasks_.Join();
}

// The first failure of any thread: told before the others are stopped, so that each writer, stopped by
// it, leaves its file unfinished for removal.
void Conversion::Fail(HRESULT hr) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::kRunning) return;
    state_ = State::kFailed;
    failure_ = hr;
  }
  for (auto& writer : writers_) writer->Abandon();
  ended_.notify_all();
}

void Conversion::WriterDone() {
  {
    std::lock_guard lock(mutex_);
    if (++writersDone_ < writers_.size() || state_ != State::kRunning) return;
    state_ = State::kComplete;
  }
  ended_.notify_all();
}

HRESULT Conversion::Wait(LONG ms, LONG* eventCode) {
  std::unique_lock lock(mutex_);
  const auto answered = [&] { return stopped_ || state_ != State::kRunning; };
  if (ms < 0)
    ended_.wait(lock, answered);
  else
    ended_.wait_for(lock, std::chrono::milliseconds(ms), answered);
  if (stopped_) {
    *eventCode = 0;
    return VFW_E_WRONG_STATE;
  }
  switch (state_) {
    case State::kRunning:
      *eventCode = 0;
      return E_ABORT;
    case State::kComplete:
      *eventCode = EC_COMPLETE;
      return S_OK;
    case State::kFailed:
      break;
  }
  *eventCode = EC_ERRORABORT;
  return failure_;
}

HRESULT Conversion::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return S_OK;
    stopped_ = true;
  }
  // A wait under way is answered now, not once the threads are joined: a writer ended by the stop
  // never reports the run complete.
  ended_.notify_all();
  Join();
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::kFailed) {
      for (auto& writer : writers_) writer->Discard();
      return failure_;
    }
  }
  HRESULT result = S_OK;
  for (auto& writer : writers_) {
    const HRESULT hr = FAILED(result) ? (writer->Discard(), result) : writer->Commit();
    if (FAILED(hr)) result = hr;
  }
  return result;
}

REFERENCE_TIME Conversion::Position() const {
  const REFERENCE_TIME position = position_.load();
  return duration_ ? std::min(position, *duration_) : position;
}

}  // namespace media::engine
