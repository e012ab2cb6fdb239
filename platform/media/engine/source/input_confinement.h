// What an input's content may make the engine reach beyond the input: nothing. vidmill converts files
// other people made (uploads on a server, shared folders, cluster jobs), so whatever a file holds, a
// conversion reads that file and writes the output, and opens no other file, no device and no socket.
//
// libavformat reaches out on a file's say-so in three ways, and each is closed here:
// - Formats whose job is to name other resources: playlists and manifests (HLS, DASH, concat/ffconcat,
//   IMF) name files and addresses to read instead; SDP, RTP, RTSP and SAP bind and connect sockets;
//   the image sequence reader opens numbered files beside the input; VobSub opens the .sub beside its
//   .idx. An input probed as one of them is not a file the engine reads.
// - Nested opens: every file a demuxer opens for an input's content goes through the format context's
//   io_open (playlists, data references in MOV, the files of a concat list). It refuses them all, and
//   an input that asked for one is not a file the engine reads either.
// - Protocols: the white-list holds none (file, http, udp, rtp, ... all refused), so even a demuxer that
//   opens a URL by itself rather than through io_open gets nothing. The input itself is read through
//   the engine's own descriptor (base/fd_io), never opened by name as an FFmpeg URL.
#pragma once

#include "engine/base/ffmpeg_handles.h"

namespace media::engine::confinement {

// The demuxers whose job is to name other resources (libavformat's names).
inline constexpr const char* kFormatsNamingOtherResources =
    "hls,applehttp,dash,concat,imf,sdp,rtp,rtsp,sap,image2,vobsub";

// Whether `format` is one of those.
bool NamesOtherResources(const AVInputFormat& format);

// What a format context learns of an input's attempts to reach out while it is confined.
struct Attempts {
  int nestedOpens = 0;
};

// Confines `format` before it is opened: nested opens refused (and counted in `attempts`, which must
// outlive the context), no protocol allowed. False when memory ran out, leaving it unconfined.
bool Confine(AVFormatContext& format, Attempts& attempts);

}  // namespace media::engine::confinement
