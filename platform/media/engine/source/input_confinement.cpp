#include "engine/source/input_confinement.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace media::engine::confinement {
namespace {

// A protocol list no protocol's name matches: av_match_list finds nothing in an empty list.
constexpr const char* kNoProtocols = "";

int RefuseNestedOpen(AVFormatContext* format, AVIOContext** pb, const char* /*url*/, int /*flags*/,
                     AVDictionary** /*options*/) {
  *pb = nullptr;
  ++static_cast<Attempts*>(format->opaque)->nestedOpens;
  return AVERROR(EPERM);
}

}  // namespace

bool NamesOtherResources(const AVInputFormat& format) {
  return av_match_list(format.name, kFormatsNamingOtherResources, ',') > 0;
}

bool Confine(AVFormatContext& format, Attempts& attempts) {
  format.opaque = &attempts;
  format.io_open = RefuseNestedOpen;
  av_freep(&format.protocol_whitelist);
  format.protocol_whitelist = av_strdup(kNoProtocols);
  return format.protocol_whitelist != nullptr;
}

}  // namespace media::engine::confinement
