/*
 * Makes three FFmpeg functions fail on demand by defining them in the test program and forwarding
 * each call to FFmpeg's own definition, found through dlsym(RTLD_NEXT). A FailingCall fills the
 * Armed slot of its FfmpegCall and switches it off when destroyed. Each defined function asks
 * Fails whether this call is past its allowance, and only calls whose return address lies in the
 * program itself are counted. Filter lookups fail only for the name held in armedName, which is
 * read and written under nameMutex.
 */
#include "ffmpeg_faults.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
#include <libavfilter/avfilter.h>
#include <libswscale/swscale.h>
}

namespace media_testing {
namespace {

// One slot per FfmpegCall value, indexed by the enum. Its fields are atomics, so calls on other
// threads can read a slot while a test arms or disarms it.
struct Armed {
  std::atomic<bool> on{false};
  std::atomic<int> left{0};
  std::atomic<int> failed{0};
};

Armed armed[3];
std::mutex nameMutex;
std::string armedName;

Armed& Of(FfmpegCall call) { return armed[static_cast<int>(call)]; }

// Whether `caller` is code of the test program itself (the engine), not of a shared library.
bool FromProgram(const void* caller) {
  // Worked out once: the load base of the image that holds FromProgram. A caller whose address
  // resolves to that same base is program code.
  static const void* const programBase = [] {
    Dl_info info{};
    dladdr(reinterpret_cast<const void*>(&FromProgram), &info);
    return info.dli_fbase;
  }();
  Dl_info info{};
  return dladdr(caller, &info) != 0 && info.dli_fbase == programBase;
}

bool Fails(FfmpegCall call, const void* caller) {
  Armed& a = Of(call);
  if (!a.on.load() || !FromProgram(caller)) return false;
  // fetch_sub returns the old count. With after = 2, the first two calls see 2 and 1 and pass, and
  // the third sees 0 and fails. The count keeps falling below zero, so every later call fails too.
  if (a.left.fetch_sub(1) > 0) return false;
  ++a.failed;
  return true;
}

template <typename Function>
Function* Real(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

FailingCall::FailingCall(FfmpegCall call, int after, std::string filterName) {
  {
    std::lock_guard lock(nameMutex);
    armedName = std::move(filterName);
  }
  Armed& a = Of(call);
  a.left = after;
  a.failed = 0;
  // Switched on only after left and failed are reset.
  a.on = true;
  call_ = call;
}

FailingCall::~FailingCall() { Of(call_).on = false; }

int FailingCall::Failed() const { return Of(call_).failed.load(); }

}  // namespace media_testing

using media_testing::FfmpegCall;

extern "C" int av_packet_ref(AVPacket* dst, const AVPacket* src) {
  static auto* const real = media_testing::Real<int(AVPacket*, const AVPacket*)>("av_packet_ref");
  if (media_testing::Fails(FfmpegCall::kPacketRef, __builtin_return_address(0))) return AVERROR(ENOMEM);
  return real(dst, src);
}

extern "C" int sws_scale(SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
                         int srcSliceH, uint8_t* const dst[], const int dstStride[]) {
  static auto* const real = media_testing::Real<decltype(sws_scale)>("sws_scale");
  if (media_testing::Fails(FfmpegCall::kScale, __builtin_return_address(0))) return AVERROR(EINVAL);
  return real(c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}

extern "C" const AVFilter* avfilter_get_by_name(const char* name) {
  static auto* const real = media_testing::Real<decltype(avfilter_get_by_name)>("avfilter_get_by_name");
  bool named = false;
  {
    std::lock_guard lock(media_testing::nameMutex);
    named = name && media_testing::armedName == name;
  }
  // A lookup of any other name neither uses up the allowance nor fails.
  if (named && media_testing::Fails(FfmpegCall::kFilterByName, __builtin_return_address(0))) return nullptr;
  return real(name);
}
