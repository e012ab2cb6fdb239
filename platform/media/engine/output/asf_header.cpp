/*
 * Completes an ASF header object that a muxer wrote, splitting it into its child objects by their
 * size fields and copying them into a new buffer. File Properties gets its file ID, a file size
 * moved by shift and the max bitrate, and a Stream Bitrate Properties object is inserted right
 * after it. Marker offsets move by the same shift, then the header's size and object count are
 * rewritten. Other helpers read the send duration, stamp a file ID in place and say where an
 * object keeps it. Integers are little-endian.
 */
#include "engine/output/asf_header.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace media::engine::asf {
namespace {

// Object GUIDs as they are stored (their first three fields little-endian).
constexpr Guid kHeaderObject{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties{0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kStreamBitrateProperties{0xCE, 0x75, 0xF8, 0x7B, 0x8D, 0x46, 0xD1, 0x11,
                                        0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2};
constexpr Guid kMarker{0x01, 0xCD, 0x87, 0xF4, 0x51, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kData{0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kSimpleIndex{0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                            0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

constexpr std::size_t kObjectHeaderBytes = 24;  // GUID and size
constexpr std::size_t kHeaderObjectBytes = 30;  // and the count of objects and two reserved bytes
// Fields of the File Properties object, from its start.
constexpr std::size_t kFileIdAt = 24;
constexpr std::size_t kFileSizeAt = 40;
constexpr std::size_t kSendDurationAt = 72;
constexpr std::size_t kMaxBitrateAt = 100;
constexpr std::size_t kFilePropertiesBytes = 104;

// A span shorter than the GUID never matches.
bool Is(std::span<const uint8_t> object, const Guid& guid) {
  return object.size() >= guid.size() && std::equal(guid.begin(), guid.end(), object.begin());
}

// Little-endian: bytes 0x10, 0x00 with size 2 read as 16. Precondition: at + size lies within
// bytes.
uint64_t Read(std::span<const uint8_t> bytes, std::size_t at, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// Low byte first: 0x0102 with size 2 is stored as 0x02, 0x01.
void Write(uint8_t* to, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) to[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Append(std::vector<uint8_t>& out, uint64_t value, int size) {
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(size));
  Write(out.data() + at, value, size);
}

// The objects inside a header object, each as its bytes; empty when they do not add up.
std::vector<std::span<const uint8_t>> ObjectsIn(std::span<const uint8_t> header) {
  std::vector<std::span<const uint8_t>> objects;
  // Children start after the header object's preamble, and each child's size is the 8 bytes
  // following its 16-byte GUID.
  std::size_t at = kHeaderObjectBytes;
  while (at < header.size()) {
    if (header.size() - at < kObjectHeaderBytes) return {};
    const uint64_t size = Read(header, at + 16, 8);
    // Example: a child claiming 10 bytes, or more than remain, makes the whole list empty, which
    // callers reject.
    if (size < kObjectHeaderBytes || size > header.size() - at) return {};
    objects.push_back(header.subspan(at, size));
    at += size;
  }
  return objects;
}

// Moves each marker's position in the file by `shift`.
void ShiftMarkers(uint8_t* marker, std::size_t size, int64_t shift) {
  const std::span<const uint8_t> bytes(marker, size);
  std::size_t at = kObjectHeaderBytes + 16;  // past the reserved GUID
  // Too short to hold the count and name length, so the markers are left as they are.
  if (size < at + 8) return;
  const uint64_t count = Read(bytes, at, 4);
  at += 4 + 2;
  const uint64_t nameBytes = Read(bytes, at, 2);
  at += 2 + nameBytes;
  for (uint64_t i = 0; i < count && at + 18 <= size; ++i) {
    // Unsigned wraparound makes a negative shift lower the offset: 5000 with shift -100 becomes
    // 4900.
    Write(marker + at, Read(bytes, at, 8) + static_cast<uint64_t>(shift), 8);
    at += 18 + Read(bytes, at + 16, 2);  // offset, time, entry length, then the entry
  }
}

}  // namespace

Guid NewFileId() {
  std::random_device random;
  Guid id{};
  // Each GUID byte keeps only the low byte of one random_device draw.
  for (uint8_t& byte : id) byte = static_cast<uint8_t>(random());
  id[7] = static_cast<uint8_t>((id[7] & 0x0F) | 0x40);  // version 4 (the third field is stored little-endian)
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);  // the standard variant
  return id;
}

// The 24-byte object header, a 2-byte stream count, and 6 bytes per stream (2-byte number, 4-byte
// rate). Two streams give 24 + 2 + 12 = 38.
std::size_t AddedBytes(int streams) { return kObjectHeaderBytes + 2 + 6 * static_cast<std::size_t>(streams); }

uint64_t HeaderObjectSize(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderObjectBytes || !Is(bytes, kHeaderObject)) return 0;
  return Read(bytes, 16, 8);
}

std::vector<uint8_t> CompleteHeader(std::span<const uint8_t> muxed, const HeaderFigures& figures, int64_t shift) {
  // The span must be exactly one header object, with nothing after it; anything else yields an
  // empty result.
  if (HeaderObjectSize(muxed) != muxed.size()) return {};
  const std::vector<std::span<const uint8_t>> objects = ObjectsIn(muxed);
  // Only a header whose first child is a complete File Properties object is completed.
  if (objects.empty() || !Is(objects.front(), kFileProperties) || objects.front().size() < kFilePropertiesBytes)
    return {};
  const int streams = static_cast<int>(figures.streamBitrates.size());

  // The preamble is copied as it is; its size and count are rewritten at the end.
  std::vector<uint8_t> out(muxed.begin(), muxed.begin() + kHeaderObjectBytes);
  out.reserve(muxed.size() + AddedBytes(streams));
  for (const std::span<const uint8_t> object : objects) {
    const std::size_t at = out.size();
    out.insert(out.end(), object.begin(), object.end());
    uint8_t* copy = out.data() + at;
    if (Is(object, kFileProperties)) {
      std::copy(figures.fileId.begin(), figures.fileId.end(), copy + kFileIdAt);
      // A zero file size stays zero; 1,000,000 with shift 38 becomes 1,000,038.
      if (const uint64_t fileSize = Read(object, kFileSizeAt, 8); fileSize > 0)
        Write(copy + kFileSizeAt, fileSize + static_cast<uint64_t>(shift), 8);
      // A maxBitrate of 0 keeps the muxer's value.
      if (figures.maxBitrate > 0) Write(copy + kMaxBitrateAt, figures.maxBitrate, 4);

      // Each stream's average rate, right after the file's properties.
      out.insert(out.end(), kStreamBitrateProperties.begin(), kStreamBitrateProperties.end());
      Append(out, AddedBytes(streams), 8);
      Append(out, static_cast<uint64_t>(streams), 2);
      for (int n = 0; n < streams; ++n) {
        // Stream numbers run from 1 to streams, masked to 7 bits; bitrate n goes with number n +
        // 1.
        Append(out, static_cast<uint64_t>(n + 1) & 0x7F, 2);  // the stream number; the rest reserved
        Append(out, figures.streamBitrates[static_cast<std::size_t>(n)], 4);
      }
    } else if (Is(object, kMarker) && shift != 0) {
      ShiftMarkers(copy, object.size(), shift);
    }
  }
  // Every object counted, the markers too.
  Write(out.data() + 16, out.size(), 8);
  // The muxer's children plus the inserted one: 5 become 6.
  Write(out.data() + 24, objects.size() + 1, 4);
  return out;
}

uint64_t SendDuration(std::span<const uint8_t> header) {
  // Anything that is not exactly one whole header, or lacks a complete File Properties object,
  // gives 0.
  if (HeaderObjectSize(header) != header.size()) return 0;
  for (const std::span<const uint8_t> object : ObjectsIn(header))
    if (Is(object, kFileProperties) && object.size() >= kFilePropertiesBytes) return Read(object, kSendDurationAt, 8);
  return 0;
}

bool PutFileId(std::span<uint8_t> bytes, const Guid& fileId) {
  const uint64_t size = HeaderObjectSize(bytes);
  // A zero size, or a size beyond the buffer, writes nothing and returns false.
  if (size == 0 || size > bytes.size()) return false;
  bool found = false;
  std::size_t at = kHeaderObjectBytes;
  // at follows each child's offset in bytes, so the ID is written in place in the caller's buffer.
  for (const std::span<const uint8_t> object : ObjectsIn(bytes.first(size))) {
    if (Is(object, kFileProperties) && object.size() >= kFilePropertiesBytes) {
      std::copy(fileId.begin(), fileId.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + kFileIdAt));
      found = true;
    }
    at += object.size();
  }
  // If the Data object follows the header, it gets the ID after its object header too, whether or
  // not File Properties was found.
  if (const std::span<uint8_t> data = bytes.subspan(size); data.size() >= kObjectHeaderBytes + 16 && Is(data, kData))
    std::copy(fileId.begin(), fileId.end(), data.begin() + kObjectHeaderBytes);
  return found;
}

std::size_t FileIdOffset(std::span<const uint8_t> object) {
  // Data and Simple Index objects keep the file ID right after their object header; 0 means the
  // object holds none.
  return Is(object, kData) || Is(object, kSimpleIndex) ? kObjectHeaderBytes : 0;
}

}  // namespace media::engine::asf
