// What the ASF header says of the file, completed beyond what FFmpeg's ASF muxer writes there: the
// muxer gives every file the same File ID (all zeros), states the encoders' nominal bit rates (for a
// video encoder at a constant quantizer, a figure that has nothing to do with the stream) as the
// file's maximum bit rate, writes no Stream Bitrate Properties object and leaves its marker object out
// of the header's count of objects. Players that seek by the stated rate (MPlayer) land seconds off.
//
// The header is completed as bytes: the muxer's header object is rebuilt with a File ID of the
// file's own, the real figures in its File Properties object and a Stream Bitrate Properties object
// added, and the File ID written into the Data and Simple Index objects too, which must carry the
// same one. The added object makes the header longer, so the muxer writes the file that much further
// on (see AsfMuxer), and the positions the header states (file size, markers' offsets) move with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace media::engine::asf {

using Guid = std::array<uint8_t, 16>;

// A new File ID: a random (version 4) GUID.
Guid NewFileId();

// How much longer the completed header is than the muxer's, for a file of `streams` streams.
std::size_t AddedBytes(int streams);

struct HeaderFigures {
  Guid fileId{};
  // Bits per second; 0: none known (a file still being written), the muxer's figure is kept.
  uint32_t maxBitrate = 0;
  std::vector<uint32_t> streamBitrates;  // each stream's average, by stream number from 1
};

// The header object's size as its own first bytes state it; 0 when `bytes` does not begin with one.
uint64_t HeaderObjectSize(std::span<const uint8_t> bytes);

// The completed header object from the muxer's (`muxed`, exactly one header object). `shift`: how
// much further on than the muxer counted the file's positions now lie. Empty when `muxed` is not a
// header object as the muxer writes them.
std::vector<uint8_t> CompleteHeader(std::span<const uint8_t> muxed, const HeaderFigures& figures, int64_t shift);

// The time the whole file takes to send, from a header object (100-ns units); 0 when not found.
uint64_t SendDuration(std::span<const uint8_t> header);

// Puts the File ID into a header as the muxer wrote it, left as long as it is: its File Properties
// object and the Data object that follows it, when `bytes` holds it. False when it finds neither.
bool PutFileId(std::span<uint8_t> bytes, const Guid& fileId);

// Where an object that carries the File ID keeps it, counted from the object's start, when `object`
// begins with a Data or Simple Index object's GUID; 0 otherwise.
std::size_t FileIdOffset(std::span<const uint8_t> object);

}  // namespace media::engine::asf
