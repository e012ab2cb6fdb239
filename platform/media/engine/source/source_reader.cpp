/*
 * Reads packets until the source ends, a read fails or a push is stopped. Each connected packet is
 * re-based by the timeline and queued. After each one, every audio queue may get a gap mark. Only
 * the end of the file closes the queues; a failure or a stop leaves them open.
 */
#include "engine/source/source_reader.h"

#include <utility>

#include "com/hresult.h"
#include "engine/base/time_breaks.h"

namespace media::engine {

HRESULT ReadSource(MediaSource& source, const std::map<int, BoundedQueue<PacketPtr>*>& queues, std::stop_token stop) {
  SourceTimeline timeline(source.MarksDiscontinuities());
  const auto timeBase = [&source](int index) { return source.Stream(index)->time_base; };
  for (;;) {
    PacketPtr packet = NewPacket();
    if (!packet) return E_OUTOFMEMORY;
    const HRESULT hr = source.ReadPacket(packet.get());
    if (FAILED(hr)) return hr;
    // S_FALSE is the end of the file; it leads to closing the queues.
    if (hr == S_FALSE) break;
    const auto it = queues.find(packet->stream_index);
    // Unconnected streams are skipped before Place, so they never move the timeline.
    if (it == queues.end()) continue;
    timeline.Place(*packet, timeBase(packet->stream_index));
    if (!it->second->Push(std::move(packet), stop)) return S_OK;  // stopped
    for (const auto& [index, queue] : queues) {
      if (source.Stream(index)->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      if (PacketPtr mark = timeline.GapMark(index, timeBase(index)); mark && !queue->Push(std::move(mark), stop))
        return S_OK;  // stopped
    }
  }
  for (const auto& [index, queue] : queues) queue->Close();
  return S_OK;
}

}  // namespace media::engine
