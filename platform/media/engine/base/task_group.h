// Threads that do one job together. They share one stop source, triggered when the owner's stop token
// is, when the owner asks, or when one of them fails: the first failure is the group's status and
// stops the rest, so that no thread waits for one that has given up.
#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "com/hresult.h"

namespace media::engine {

class TaskGroup {
 public:
  // A task runs until done (S_OK), stopped (S_OK) or failed (its status).
  using Task = std::function<HRESULT(std::stop_token)>;
  // Told the first failure on the thread that failed, before the others are stopped.
  using FailureHandler = std::function<void(HRESULT)>;

  explicit TaskGroup(std::stop_token owner = {}, FailureHandler onFailure = {});
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Stops and joins whatever still runs.
  ~TaskGroup();

  // Starts a task on a thread of its own. A thread that cannot be made is the group's failure, told
  // as any task's.
  HRESULT Spawn(Task task);

  // The group's stop token, for work its owner does on its own thread.
  std::stop_token Token() const { return stop_.get_token(); }
  void RequestStop() { stop_.request_stop(); }

  // Waits for every thread: the first failure's status, or S_OK.
  HRESULT Join();

 private:
  struct Forward {
    std::stop_source* to;
    void operator()() const { to->request_stop(); }
  };

  void Fail(HRESULT hr);

  std::stop_source stop_;
  std::stop_callback<Forward> forward_;  // the owner's stop becomes the group's
  FailureHandler onFailure_;
  std::mutex mutex_;
  HRESULT status_ = S_OK;
  std::vector<std::jthread> threads_;  // declared last: joined before what they use goes
};

}  // namespace media::engine
