/*
 * Runs each task on a jthread under one shared stop source. A failing task, or a thread that
 * cannot be started, goes through Fail, which keeps only the first status, calls the handler, then
 * stops the group; Join returns that status.
 */
#include "engine/base/task_group.h"

#include <new>
#include <system_error>

#include "engine/base/status.h"

namespace media::engine {

TaskGroup::TaskGroup(std::stop_token owner, FailureHandler onFailure)
    : forward_(std::move(owner), Forward{&stop_}), onFailure_(std::move(onFailure)) {}

TaskGroup::~TaskGroup() {
  RequestStop();
  Join();
}

HRESULT TaskGroup::Spawn(Task task) {
  HRESULT hr = S_OK;
  try {
    threads_.emplace_back([this, task = std::move(task)] {
      // The token comes from the group's shared source, not from the jthread's own stop token.
      if (const HRESULT hr = task(Token()); FAILED(hr)) Fail(hr);
    });
    return S_OK;
  } catch (const std::system_error& error) {  // no thread to be had (a process limit, no memory)
    hr = StatusFromErrno(error.code().value());
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  Fail(hr);
  return hr;
}

void TaskGroup::Fail(HRESULT hr) {
  {
    std::lock_guard lock(mutex_);
    // Later failures are dropped, so the handler runs at most once.
    if (FAILED(status_)) return;
    status_ = hr;
  }
  if (onFailure_) onFailure_(hr);
  RequestStop();
}

HRESULT TaskGroup::Join() {
  for (std::jthread& thread : threads_) thread.join();
  threads_.clear();
  std::lock_guard lock(mutex_);
  return status_;
}

}  // namespace media::engine
