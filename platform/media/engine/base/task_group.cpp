#include "engine/base/task_group.h"

namespace media::engine {

TaskGroup::TaskGroup(std::stop_token owner, FailureHandler onFailure)
    : forward_(std::move(owner), Forward{&stop_}), onFailure_(std::move(onFailure)) {}

TaskGroup::~TaskGroup() {
  RequestStop();
  Join();
}

void TaskGroup::Spawn(Task task) {
  threads_.emplace_back([this, task = std::move(task)] {
    if (const HRESULT hr = task(Token()); FAILED(hr)) Fail(hr);
  });
}

void TaskGroup::Fail(HRESULT hr) {
  {
    std::lock_guard lock(mutex_);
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
