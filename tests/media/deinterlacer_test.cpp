// The deinterlacer takes a reference to each picture it is given; whichever way Push returns, it keeps
// none of it in the frame the next picture is taken into.
#include "engine/video/deinterlacer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "com/hresult.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace media::engine {
namespace {

FramePtr InterlacedPicture(int width, int height) {
  FramePtr picture = NewFrame();
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = width;
  picture->height = height;
  EXPECT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
  EXPECT_EQ(av_frame_make_writable(picture.get()), 0);
  for (int plane = 0; plane < 3; ++plane)
    std::fill_n(picture->data[plane], picture->linesize[plane] * (plane ? height / 2 : height), 128);
  picture->interlaced_frame = 1;
  picture->top_field_first = 1;
  return picture;
}

TEST(Deinterlacer, APushThatFailsKeepsNoReferenceToItsPicture) {
  Deinterlacer deinterlacer(AV_FIELD_TT);
  const auto accept = [](AVFrame&) { return S_OK; };
  const auto refuse = [](AVFrame&) { return E_FAIL; };
  FramePtr first = InterlacedPicture(64, 48);
  ASSERT_EQ(deinterlacer.Push(*first, accept), S_OK);

  // A picture of another size: the filter first gives out what it holds, which the sink refuses.
  FramePtr second = InterlacedPicture(32, 24);
  EXPECT_EQ(deinterlacer.Push(*second, refuse), E_FAIL);
  EXPECT_EQ(av_buffer_get_ref_count(second->buf[0]), 1) << "the deinterlacer still holds the refused picture";

  // The next picture is taken afresh and given out.
  deinterlacer.Reset();
  FramePtr third = InterlacedPicture(32, 24);
  int out = 0;
  ASSERT_EQ(deinterlacer.Push(*third, accept), S_OK);
  ASSERT_EQ(deinterlacer.Finish([&](AVFrame& picture) {
    ++out;
    EXPECT_EQ(picture.width, 32);
    return S_OK;
  }),
            S_OK);
  EXPECT_EQ(out, 1);
}

}  // namespace
}  // namespace media::engine
