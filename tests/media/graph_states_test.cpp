// The graph and the builder answer each call by the state they are in, with the framework's statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "com/com_ptr.h"
#include "com/com_runtime.h"
#include "media/media_interfaces.h"
#include "media_tools.h"
#include "temp_dir.h"

namespace media_testing {
namespace {

// Each test creates its own graph and builder after CoInitialize and queries the graph's four
// control interfaces once. TearDown releases them all before CoUninitialize.
class GraphStates : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                               reinterpret_cast<void**>(graph_.Put())),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               reinterpret_cast<void**>(build_.Put())),
              S_OK);
    control_ = graph_.As<IMediaControl>();
    event_ = graph_.As<IMediaEvent>();
    seeking_ = graph_.As<IMediaSeeking>();
    filter_ = graph_.As<IMediaFilter>();
    ASSERT_TRUE(control_ && event_ && seeking_ && filter_);
  }
  void TearDown() override {
    // Every pointer is released here, before CoUninitialize, so no object outlives COM's
    // initialization.
    control_.Reset(), event_.Reset(), seeking_.Reset(), filter_.Reset(), build_.Reset(), graph_.Reset();
    CoUninitialize();
  }
  // Source and writer for a clip, both rendered.
  void BuildGraph(double seconds = 1) {
    // seconds sets the clip's length. One second gives the 30 frames and the 10,000,000-unit
    // position that CompletedGraphStaysCompleteUntilStopped checks.
    MakeMedia(TestClip(seconds) + " -c:v mpeg4 -c:a pcm_s16le", dir_ / "clip.avi");
    ASSERT_EQ(build_->SetFiltergraph(graph_.Get()), S_OK);
    ASSERT_EQ(graph_->AddSourceFilter(Wide(dir_ / "clip.avi").c_str(), u"Source Filter", source_.Put()), S_OK);
    ASSERT_EQ(build_->SetOutputFileName(&MEDIASUBTYPE_Asf, Wide(dir_ / "out.wmv").c_str(), writer_.Put(), nullptr),
              S_OK);
    ASSERT_EQ(build_->RenderStream(nullptr, nullptr, source_.Get(), nullptr, writer_.Get()), S_OK);
    ASSERT_EQ(build_->RenderStream(nullptr, nullptr, source_.Get(), nullptr, writer_.Get()), S_OK);
  }
  // Widens each byte to one UTF-16 unit, which matches the path only when the path is ASCII.
  static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

  testing_support::TempDir dir_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<ICaptureGraphBuilder2> build_;
  ComPtr<IMediaControl> control_;
  ComPtr<IMediaEvent> event_;
  ComPtr<IMediaSeeking> seeking_;
  ComPtr<IMediaFilter> filter_;
  ComPtr<IBaseFilter> source_, writer_;
};

// Every interface of one COM object must give back the same IUnknown pointer. The loop checks this
// for the four interfaces queried in SetUp.
TEST_F(GraphStates, OneIdentityForAllTheGraphsInterfaces) {
  ComPtr<IUnknown> identity;
  ASSERT_EQ(graph_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.Put())), S_OK);
  ASSERT_NE(identity.Get(), nullptr);
  IUnknown* const interfaces[] = {control_.Get(), event_.Get(), seeking_.Get(), filter_.Get()};
  for (IUnknown* held : interfaces) {
    ComPtr<IUnknown> same;
    EXPECT_EQ(held->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(same.Put())), S_OK);
    EXPECT_EQ(same.Get(), identity.Get());
  }
}

TEST_F(GraphStates, StoppedGraphAnswers) {
  LONG ev = 7;
  LONGLONG t = -1;
  // A graph that has never run has nothing to wait for. A null event-code pointer is refused
  // before the state is looked at.
  EXPECT_EQ(event_->WaitForCompletion(0, &ev), VFW_E_WRONG_STATE);
  EXPECT_EQ(event_->WaitForCompletion(0, nullptr), E_POINTER);
  EXPECT_EQ(seeking_->GetCurrentPosition(&t), S_OK);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(seeking_->GetCurrentPosition(nullptr), E_POINTER);
  EXPECT_EQ(seeking_->GetDuration(nullptr), E_POINTER);
  EXPECT_EQ(seeking_->GetDuration(&t), E_NOTIMPL);  // no source yet
  // Stop on a stopped graph succeeds, while Run needs connected filters first.
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(control_->Run(), VFW_E_NOT_CONNECTED);
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(graph_->AddSourceFilter(nullptr, u"x", f.Put()), E_POINTER);
  EXPECT_EQ(graph_->AddSourceFilter(u"x", u"x", nullptr), E_POINTER);
}

TEST_F(GraphStates, RunningGraphAnswers) {
  BuildGraph(4);
  // Everything the source offers is connected now.
  EXPECT_EQ(build_->RenderStream(nullptr, nullptr, source_.Get(), nullptr, writer_.Get()), E_FAIL);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
  // Durations are in 100 ns units: 4 seconds × 10,000,000 = 40,000,000.
  EXPECT_EQ(duration, 40'000'000);
  ASSERT_EQ(control_->Run(), S_OK);  // with the default clock: it runs for seconds
  LONG ev = 7;
  // The default clock paces the four-second clip, so a 10 ms wait times out with E_ABORT and sets
  // the event code to 0.
  EXPECT_EQ(event_->WaitForCompletion(10, &ev), E_ABORT);
  EXPECT_EQ(ev, 0);
  // The clock can be changed only while the graph is stopped. Run and Stop repeated in their own
  // state both succeed.
  EXPECT_EQ(filter_->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
  EXPECT_EQ(control_->Run(), S_OK);
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(event_->WaitForCompletion(0, &ev), VFW_E_WRONG_STATE);
  EXPECT_EQ(filter_->SetSyncSource(nullptr), S_OK);
}

// A program may wait without limit on one thread and stop the graph from another: the wait is answered
// as a stopped graph answers it, and so is every wait after that.
TEST_F(GraphStates, StopAnswersAWaitWithoutLimitOnAnotherThread) {
  BuildGraph(30);
  ASSERT_EQ(control_->Run(), S_OK);  // with the default clock: it runs for half a minute
  using Answer = std::pair<HRESULT, LONG>;
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answered = answer->get_future();
  std::promise<void> waiting;
  // The lambda copies event_ and the shared promise, so a waiter that never returns keeps both
  // alive. Only waiting is taken by reference, and the waiter sets it before it blocks.
  std::thread waiter([event = event_, answer, &waiting] {
    waiting.set_value();
    LONG ev = 7;
    const HRESULT hr = event->WaitForCompletion(-1, &ev);
    answer->set_value({hr, ev});
  });
  waiting.get_future().wait();
  // Gives the thread time to enter WaitForCompletion. The check below shows only that the graph
  // had not finished by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the wait
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the graph ended by itself";
  ASSERT_EQ(control_->Stop(), S_OK);
  // Not a measure of speed: a wait that Stop() does not answer never returns.
  if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    waiter.detach();  // still blocked: it holds the graph and its promise of its own
    FAIL() << "the wait was still blocked after Stop()";
  }
  waiter.join();
  const Answer result = answered.get();
  // The blocked wait is answered as a stopped graph answers any wait: VFW_E_WRONG_STATE with event
  // code 0.
  EXPECT_EQ(result.first, VFW_E_WRONG_STATE);
  EXPECT_EQ(result.second, 0);
  LONG ev = 7;
  EXPECT_EQ(event_->WaitForCompletion(-1, &ev), VFW_E_WRONG_STATE);
  EXPECT_EQ(ev, 0);
}

TEST_F(GraphStates, CompletedGraphStaysCompleteUntilStopped) {
  BuildGraph();
  // With no clock, the wait without limit returns once the one-second clip is written.
  ASSERT_EQ(filter_->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  LONG ev = 0;
  ASSERT_EQ(event_->WaitForCompletion(-1, &ev), S_OK);
  EXPECT_EQ(ev, EC_COMPLETE);
  // A completed graph keeps answering S_OK to further waits until it is stopped.
  EXPECT_EQ(event_->WaitForCompletion(0, &ev), S_OK);
  LONGLONG position = 0;
  seeking_->GetCurrentPosition(&position);
  // The position is the whole clip: one second in 100 ns units.
  EXPECT_EQ(position, 10'000'000);
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(Probe(dir_ / "out.wmv").formatName, "asf");

  // Run again: the source starts over and the file is written anew.
  std::filesystem::remove(dir_ / "out.wmv");
  // A second Run from stopped starts the source over. The new file holds all 30 frames of the
  // one-second clip.
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_EQ(event_->WaitForCompletion(-1, &ev), S_OK);
  EXPECT_EQ(control_->Stop(), S_OK);
  const ProbedFile again = Probe(dir_ / "out.wmv");
  ASSERT_EQ(again.Count("video"), 1);
  EXPECT_EQ(again.Stream("video")->frames, 30);
}

TEST_F(GraphStates, BuilderAnswers) {
  ComPtr<IBaseFilter> writer;
  // An arbitrary subtype other than ASF, used for the E_NOTIMPL case.
  const GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Until SetFiltergraph is called, the builder refuses both output and rendering with
  // E_UNEXPECTED.
  EXPECT_EQ(build_->SetOutputFileName(&MEDIASUBTYPE_Asf, u"out.wmv", writer.Put(), nullptr), E_UNEXPECTED);
  EXPECT_EQ(build_->RenderStream(nullptr, nullptr, graph_.Get(), nullptr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(build_->SetFiltergraph(nullptr), E_POINTER);
  ASSERT_EQ(build_->SetFiltergraph(graph_.Get()), S_OK);
  // Joining the same graph again is accepted, while a different graph is refused.
  EXPECT_EQ(build_->SetFiltergraph(graph_.Get()), S_OK);

  ComPtr<IGraphBuilder> otherGraph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                             reinterpret_cast<void**>(otherGraph.Put())),
            S_OK);
  EXPECT_EQ(build_->SetFiltergraph(otherGraph.Get()), E_UNEXPECTED);

  EXPECT_EQ(build_->SetOutputFileName(&other, u"out.wmv", writer.Put(), nullptr), E_NOTIMPL);
  // A refused SetOutputFileName leaves the out pointer null.
  EXPECT_EQ(writer.Get(), nullptr);
  EXPECT_EQ(build_->SetOutputFileName(&MEDIASUBTYPE_Asf, u"", writer.Put(), nullptr), E_INVALIDARG);
  ASSERT_EQ(build_->SetOutputFileName(&MEDIASUBTYPE_Asf, Wide(dir_ / "o.wmv").c_str(), writer.Put(), nullptr), S_OK);
  // A null source or a null sink is refused with E_POINTER.
  EXPECT_EQ(build_->RenderStream(nullptr, nullptr, nullptr, nullptr, writer.Get()), E_POINTER);
  EXPECT_EQ(build_->RenderStream(nullptr, nullptr, writer.Get(), nullptr, nullptr), E_POINTER);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "o.wmv"));  // created by Run(), not before
}

}  // namespace
}  // namespace media_testing
