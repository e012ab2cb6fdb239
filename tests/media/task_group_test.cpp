// A group of threads on one job: the first failure is the group's status and stops the others; the
// owner's stop reaches every thread.
#include "engine/base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace media::engine {
namespace {

// Waits until stopped.
HRESULT WaitForStop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait(lock, stop, [] { return false; });
  return S_OK;
}

TEST(TaskGroup, TheFirstFailureIsTheStatusAndStopsTheOthers) {
  std::atomic<int> told = 0;
  std::atomic<HRESULT> first = S_OK;
  TaskGroup group({}, [&](HRESULT hr) {
    ++told;
    first = hr;
  });
  group.Spawn(WaitForStop);
  group.Spawn(WaitForStop);
  group.Spawn([](std::stop_token) { return E_OUTOFMEMORY; });
  // Once the first has failed (and stopped the others), a later failure changes nothing.
  group.Spawn([](std::stop_token stop) {
    WaitForStop(stop);
    return E_FAIL;
  });
  EXPECT_EQ(group.Join(), E_OUTOFMEMORY);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(first, E_OUTOFMEMORY);
  EXPECT_TRUE(group.Token().stop_requested());
}

TEST(TaskGroup, TheOwnersStopReachesEveryThreadAndIsNoFailure) {
  std::stop_source owner;
  TaskGroup group(owner.get_token());
  group.Spawn(WaitForStop);
  group.Spawn(WaitForStop);
  owner.request_stop();
  EXPECT_EQ(group.Join(), S_OK);

  // A group made under a stop that was already requested starts stopped.
  TaskGroup late(owner.get_token());
  EXPECT_TRUE(late.Token().stop_requested());
}

TEST(TaskGroup, TasksThatSucceedLeaveTheGroupRunningUntilJoined) {
  TaskGroup group;
  std::atomic<int> done = 0;
  for (int i = 0; i < 3; ++i) group.Spawn([&](std::stop_token) { return ++done, S_OK; });
  EXPECT_EQ(group.Join(), S_OK);
  EXPECT_EQ(done, 3);
  EXPECT_FALSE(group.Token().stop_requested());
}

}  // namespace
}  // namespace media::engine
