/*
 * Runs one conversion through the framework's COM objects and records in a DriveResult how far it
 * got. Each step checks its HRESULT, and the first failure stores the step's name and status
 * through fail and ends the run. After Run, the graph is polled in 10 ms waits and the position is
 * recorded each time. Polling ends when a wait stops returning E_ABORT or when an option stops it
 * early, and Stop is then called whatever the wait returned.
 */
#include "graph_driver.h"

#include <chrono>

#include "com/com_ptr.h"
#include "com/com_runtime.h"
#include "text/narrow_wide.h"

namespace media_testing {

DriveResult DriveConversion(const std::string& input, const std::string& output, const DriveOptions& options) {
  DriveResult result;
  CoInitialize(nullptr);
  {
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> build;
    ComPtr<IBaseFilter> source, writer;
    const auto fail = [&](const char* step, HRESULT hr) {
      result.failedStep = step;
      result.status = hr;
    };
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(graph.Put()));
    if (FAILED(hr)) return fail("CoCreateInstance graph", hr), CoUninitialize(), result;
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                          reinterpret_cast<void**>(build.Put()));
    if (FAILED(hr)) return fail("CoCreateInstance builder", hr), CoUninitialize(), result;

    // A return from this lambda ends the run without leaving the block. The pointers are therefore
    // released at the block's end, before the CoUninitialize below.
    const auto run = [&]() {
      if (HRESULT hr = build->SetFiltergraph(graph.Get()); FAILED(hr)) return fail("SetFiltergraph", hr);
      const std::u16string in = text::NarrowToWide(input), out = text::NarrowToWide(output);
      if (HRESULT hr = graph->AddSourceFilter(in.c_str(), u"Source Filter", source.Put()); FAILED(hr))
        return fail(kAddSource, hr);
      if (HRESULT hr = build->SetOutputFileName(&MEDIASUBTYPE_Asf, out.c_str(), writer.Put(), nullptr); FAILED(hr))
        return fail(kSetOutput, hr);
      if (HRESULT hr = build->RenderStream(nullptr, nullptr, source.Get(), nullptr, writer.Get()); FAILED(hr))
        return fail(kRender1, hr);
      // Rendered a second time, as the program does. Once both streams are joined, a further call
      // fails with E_FAIL.
      if (HRESULT hr = build->RenderStream(nullptr, nullptr, source.Get(), nullptr, writer.Get()); FAILED(hr))
        return fail(kRender2, hr);
      auto filter = graph.As<IMediaFilter>();
      auto seeking = graph.As<IMediaSeeking>();
      auto control = graph.As<IMediaControl>();
      auto event = graph.As<IMediaEvent>();
      if (!filter || !seeking || !control || !event) return fail("QueryInterface", E_NOINTERFACE);
      if (options.removeClock || options.clock) {
        // removeClock takes precedence: while it is set, any clock in options is ignored and the
        // sync source is set to null.
        if (HRESULT hr = filter->SetSyncSource(options.removeClock ? nullptr : options.clock); FAILED(hr))
          return fail("SetSyncSource", hr);
      }
      // When durationRequired is false, a failed GetDuration is ignored and duration is left at 0.
      if (HRESULT hr = seeking->GetDuration(&result.duration); FAILED(hr) && options.durationRequired)
        return fail("GetDuration", hr);
      const auto start = std::chrono::steady_clock::now();
      const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      };
      if (HRESULT hr = control->Run(); FAILED(hr)) return fail("Run", hr);
      // E_ABORT means the 10 ms passed without completion. Any other status, success or error,
      // ends the loop.
      HRESULT wait = event->WaitForCompletion(10, &result.eventCode);
      while (wait == E_ABORT) {
        LONGLONG position = 0;
        seeking->GetCurrentPosition(&position);
        result.positions.push_back(position);
        // Either early stop leaves waitStatus at E_ABORT.
        if (options.stopAtPosition && position >= *options.stopAtPosition) break;
        if (options.stopEarly && options.stopEarly(seconds())) break;
        wait = event->WaitForCompletion(10, &result.eventCode);
      }
      result.waitStatus = wait;
      result.runSeconds = seconds();
      // Stop is called even after an early stop or a failed wait, and the position read after it
      // is appended. Once Run has succeeded, positions therefore holds at least one entry.
      const HRESULT stopped = control->Stop();
      LONGLONG position = 0;
      seeking->GetCurrentPosition(&position);
      result.positions.push_back(position);
      if (FAILED(stopped)) return fail(kStop, stopped);
    };
    run();
  }
  CoUninitialize();
  return result;
}

}  // namespace media_testing
