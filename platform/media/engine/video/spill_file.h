// Where the video pool puts packets that wait long for their reader: an unnamed file in the folder for
// temporary files, gone with the process however it ends. The hand-off puts there the encoded pictures
// of segments done before their turn, the packet log the source's packets read for a segment far ahead
// of the worker that decodes them; in memory they would be tens of megabytes a worker at 1080p, more at
// 4K; written to a file, they are pages the kernel may write out and drop under pressure. A folder in
// memory (tmpfs) saves nothing and is passed over; where no folder takes the file, or a write fails,
// the packets wait in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "com/types.h"
#include "engine/base/unique_fd.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace media::engine {

class SpillFile {
 public:
  // Where a packet's data was put.
  struct Place {
    int64_t offset;
    int size;
  };

  // Moves the packet's data into the file, leaving the packet with its other fields and no data; none
  // (the packet as it was) when there is no file or the write fails. Any thread.
  std::optional<Place> Put(AVPacket& packet);
  // Leaves the packet with its other fields and no data, as Put does once its data is in the file.
  static void DropData(AVPacket& packet);
  // Gives the packet (which has no data) the data put at `place`; any thread, as often as needed.
  HRESULT Read(const Place& place, AVPacket& packet);
  // No packet will read `place` again: its room in the file is given back.
  void Free(const Place& place);
  // Read, then Free.
  HRESULT Take(const Place& place, AVPacket& packet);

 private:
  // The file, made the first time one is needed (most conversions never need it).
  bool Opened();

  std::mutex mutex_;
  UniqueFd fd_;
  bool tried_ = false;
  int64_t end_ = 0;          // where the next packet's data goes
  std::size_t waiting_ = 0;  // packets put and not yet taken; at none the file starts over
};

}  // namespace media::engine
