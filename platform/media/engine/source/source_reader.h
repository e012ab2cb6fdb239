// The reader stage of a run: one thread per source, handing each packet to the queue of its stream's
// chain.
#pragma once

#include <map>
#include <stop_token>

#include "com/types.h"
#include "engine/base/bounded_queue.h"
#include "engine/base/ffmpeg_handles.h"
#include "engine/source/media_source.h"

namespace media::engine {

// Reads the source and hands each packet to the queue of its stream's chain (`queues` by stream
// index; packets of other streams are dropped), re-based where the source's clock breaks, and tells a
// sound stream that has fallen silent how far its gap reaches; closes the queues at the end. S_OK at
// the end or when stopped.
HRESULT ReadSource(MediaSource& source, const std::map<int, BoundedQueue<PacketPtr>*>& queues, std::stop_token stop);

}  // namespace media::engine
