/*
 * Keeps the graph's source and writer filters, connects source outputs to writer inputs, and turns
 * them into a conversion plan run on the engine. One mutex guards all state. While a conversion is
 * held, adding filters, connecting and setting the clock answer VFW_E_NOT_STOPPED. Run starts the
 * conversion from each writer's inputs; Stop or the destructor ends it and keeps its last
 * position. No writer may name the file of a source: this is checked when either filter is added
 * and again at Run.
 */
#include "graph/filter_graph.h"

#include <algorithm>

#include "console/termination_signals.h"
#include "engine/output/output_file.h"
#include "engine/stream_chain.h"
#include "graph/system_clock.h"
#include "text/narrow_wide.h"

namespace media::graph {
namespace {

// Compares the identity of an existing file of that name with the source's; a name with no
// existing file never matches.
bool SameFile(const std::string& outputName, const engine::MediaSource& source) {
  const auto existing = engine::ExistingFile(outputName);
  return existing && *existing == source.Identity();
}

}  // namespace

FilterGraph::FilterGraph() : clock_(ComPtr<IReferenceClock>::Attach(new SystemClock)) {}

// A graph released while running stops its conversion first.
FilterGraph::~FilterGraph() {
  std::lock_guard lock(mutex_);
  StopLocked();
}

// The filter's name is not kept: nothing in the framework finds a filter by its name.
HRESULT FilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR /*lpcwstrFilterName*/, IBaseFilter** ppFilter) {
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  if (!lpcwstrFileName) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (conversion_) return VFW_E_NOT_STOPPED;

  const std::string path = text::WideToNarrow(lpcwstrFileName);
  std::unique_ptr<engine::MediaSource> source;
  // The source is opened before the clash check, because the check compares the opened file's
  // identity.
  if (HRESULT hr = engine::MediaSource::Open(path, &source); FAILED(hr)) return hr;
  for (const auto& writer : writers_)
    if (SameFile(writer->FileName(), *source)) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);

  auto filter = ComPtr<SourceFilter>::Attach(new SourceFilter(std::move(source)));
  sources_.push_back(filter);
  *ppFilter = filter.Detach();
  return S_OK;
}

HRESULT FilterGraph::AddAsfWriter(const std::string& fileName, IBaseFilter** writer) {
  if (writer) *writer = nullptr;
  std::lock_guard lock(mutex_);
  if (conversion_) return VFW_E_NOT_STOPPED;
  if (HRESULT hr = engine::CheckOutputName(fileName); FAILED(hr)) return hr;
  for (const auto& source : sources_)
    if (SameFile(fileName, source->Source())) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
  auto filter = ComPtr<AsfWriterFilter>::Attach(new AsfWriterFilter(fileName));
  writers_.push_back(filter);
  if (writer) *writer = filter.Detach();
  return S_OK;
}

SourceFilter* FilterGraph::FindSource(IUnknown* filter) const {
  // Filters are matched by identity, so any of a filter's interface pointers finds it.
  IUnknown* identity = IdentityOf(filter);
  for (const auto& source : sources_)
    if (source->Identity() == identity) return source.Get();
  return nullptr;
}

AsfWriterFilter* FilterGraph::FindWriter(IUnknown* filter) const {
  IUnknown* identity = IdentityOf(filter);
  for (const auto& writer : writers_)
    if (writer->Identity() == identity) return writer.Get();
  return nullptr;
}

HRESULT FilterGraph::ConnectToWriter(IUnknown* source, IBaseFilter* writer) {
  if (!source || !writer) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (conversion_) return VFW_E_NOT_STOPPED;
  SourceFilter* from = FindSource(source);
  AsfWriterFilter* to = FindWriter(writer);
  if (!from || !to) return E_INVALIDARG;

  // The first output not yet connected of a kind the writer still takes; one the engine cannot
  // convert is passed over for a later one of that kind.
  HRESULT refused = E_FAIL;
  // Example: with video outputs 0 and 1 and a writer taking one video, a refusal of 0 by
  // CanConvert connects 1. If both are refused, the last refusal is answered; with nothing left to
  // try, E_FAIL.
  for (std::size_t i = 0; i < from->OutputCount(); ++i) {
    if (from->IsConnected(i) || !to->HasFreeInput(from->Output(i).kind)) continue;
    const engine::SourceOutput& output = from->Output(i);
    const HRESULT hr = engine::CanConvert(*from->Source().Stream(output.streamIndex), output.kind);
    if (FAILED(hr)) {
      refused = hr;
      continue;
    }
    from->SetConnected(i);
    to->AddInput(from, i);
    return S_OK;
  }
  return refused;
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* pClock) {
  std::lock_guard lock(mutex_);
  if (conversion_) return VFW_E_NOT_STOPPED;
  clock_ = ComPtr<IReferenceClock>(pClock);
  return S_OK;
}

HRESULT FilterGraph::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  std::lock_guard lock(mutex_);
  const std::optional<REFERENCE_TIME> longest = LongestDuration();
  // When no source knows its duration, the graph reports none rather than 0.
  if (!longest) return E_NOTIMPL;
  *pDuration = *longest;
  return S_OK;
}

HRESULT FilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  std::lock_guard lock(mutex_);
  *pCurrent = conversion_ ? conversion_->Position() : lastPosition_;
  return S_OK;
}

std::optional<REFERENCE_TIME> FilterGraph::LongestDuration() {
  std::optional<REFERENCE_TIME> longest;
  for (const auto& source : sources_)
    if (auto d = source->Source().Duration(); d && (!longest || *d > *longest)) longest = d;
  return longest;
}

HRESULT FilterGraph::CheckSameFile() const {
  for (const auto& writer : writers_)
    for (const auto& source : sources_)
      if (SameFile(writer->FileName(), source->Source())) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
  return S_OK;
}

HRESULT FilterGraph::Run() {
  std::lock_guard lock(mutex_);
  // Run on a running graph succeeds without starting a second conversion.
  if (conversion_) return S_OK;
  if (writers_.empty()) return VFW_E_NOT_CONNECTED;
  // Checked again because a writer's file may have come into existence since the filters were
  // added, and SameFile only matches files that exist.
  if (HRESULT hr = CheckSameFile(); FAILED(hr)) return hr;

  engine::ConversionPlan plan;
  for (std::size_t w = 0; w < writers_.size(); ++w) {
    plan.outputs.push_back(writers_[w]->FileName());
    for (const auto& input : writers_[w]->Inputs()) {
      const engine::SourceOutput& output = input.source->Output(input.output);
      // Each route carries the writer index w, which is also its file's index in plan.outputs.
      plan.routes.push_back({&input.source->Source(), output.streamIndex, output.kind, w});
    }
  }
  plan.clock = clock_.Get();
  plan.duration = LongestDuration();

  // From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the graph through the program's key test, so
  // the output is finished rather than abandoned. Started here, not by the program's first key test:
  // the output exists from the next line on, while before the run a signal still ends the process at
  // once, as nothing is there to finish.
  console::WatchTerminationSignals();
  std::unique_ptr<engine::Conversion> conversion;
  if (HRESULT hr = engine::Conversion::Start(plan, &conversion); FAILED(hr)) return hr;
  conversion_ = std::move(conversion);
  lastPosition_ = 0;
  return S_OK;
}

HRESULT FilterGraph::Stop() {
  std::lock_guard lock(mutex_);
  return StopLocked();
}

HRESULT FilterGraph::StopLocked() {
  if (!conversion_) return S_OK;
  // The position is read after Stop, so it is where the run ended, and before reset, which drops
  // the graph's reference.
  const HRESULT hr = conversion_->Stop();
  lastPosition_ = conversion_->Position();
  conversion_.reset();
  return hr;
}

HRESULT FilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (!pEvCode) return E_POINTER;
  *pEvCode = 0;
  // The copy keeps the conversion alive through the wait even if Stop resets conversion_
  // meanwhile; waiting outside the lock lets Stop take it during the wait.
  std::shared_ptr<engine::Conversion> conversion;
  {
    std::lock_guard lock(mutex_);
    conversion = conversion_;
  }
  if (!conversion) return VFW_E_WRONG_STATE;
  return conversion->Wait(msTimeout, pEvCode);
}

}  // namespace media::graph
