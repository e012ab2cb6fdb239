/*
 * Merges the chains' packets by time under one mutex and one condition variable. Push blocks a
 * chain while its input is full, End marks an input done, and SetStarved installs the test Ready
 * uses for an empty input. Pop waits until Ready says a packet may be taken, then hands out the
 * earliest one.
 */
#include "engine/output/interleaver.h"

#include <chrono>

namespace media::engine {

// InputLimit{capacityPerInput} keeps span at its maximum, so only the packet count can make such
// an input full.
Interleaver::Interleaver(int inputs, std::size_t capacityPerInput)
    : Interleaver(std::vector<InputLimit>(static_cast<std::size_t>(inputs), InputLimit{capacityPerInput})) {}

Interleaver::Interleaver(const std::vector<InputLimit>& limits) : inputs_(limits.size()) {
  for (std::size_t i = 0; i < limits.size(); ++i) inputs_[i].limit = limits[i];
}

bool Interleaver::Push(TimedPacket packet, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  Input& input = inputs_[static_cast<std::size_t>(packet.input)];
  if (!changed_.wait(lock, stop, [&] { return !input.Full(); })) return false;
  // Length clamps each packet to between 0 and one second, and the saturating add keeps held from
  // wrapping.
  input.held = av_sat_add64(input.held, Length(packet));
  input.packets.push_back(std::move(packet));
  // The writer waits for every input to have a packet, or for one to be full.
  if (input.packets.size() == 1 || input.Full()) changed_.notify_all();
  return true;
}

void Interleaver::End(int input) {
  std::lock_guard lock(mutex_);
  inputs_[static_cast<std::size_t>(input)].ended = true;
  changed_.notify_all();
}

void Interleaver::SetStarved(int input, std::function<bool()> starved) {
  std::lock_guard lock(mutex_);
  inputs_[static_cast<std::size_t>(input)].starved = std::move(starved);
}

bool Interleaver::Ready(bool& polling) const {
  polling = false;
  bool anyFull = false;
  bool anyWaiting = false;
  bool allAnswered = true;
  bool silentAreStarved = true;
  for (const Input& input : inputs_) {
    if (!input.packets.empty()) anyWaiting = true;
    if (input.Full()) anyFull = true;
    if (input.packets.empty() && !input.ended) {
      allAnswered = false;
      if (input.starved && !input.starved()) silentAreStarved = false;
    }
  }
  if (allAnswered) return true;  // a packet from every live input, or all ended
  // With no input full, nothing forces a take, so Pop keeps waiting for the silent inputs.
  if (!anyWaiting || !anyFull) return false;
  // A busy chain sends no signal when it turns starved, so Pop polls instead of waiting.
  polling = !silentAreStarved;
  return silentAreStarved;
}

std::optional<TimedPacket> Interleaver::Pop(std::stop_token stop) {
  // How often a full input looks again whether a busy chain has become starved.
  constexpr auto kStarvedPoll = std::chrono::milliseconds(5);
  std::unique_lock lock(mutex_);
  for (bool polling = false; !Ready(polling);) {
    if (stop.stop_requested()) return std::nullopt;
    if (polling)
      changed_.wait_for(lock, kStarvedPoll);
    else
      changed_.wait(lock, stop, [&] { return Ready(polling) || polling; });
  }
  // Checked again because a stop can arrive just as Ready turns true.
  if (stop.stop_requested()) return std::nullopt;
  Input* earliest = nullptr;
  for (Input& input : inputs_)
    if (!input.packets.empty() && (!earliest || input.packets.front().time < earliest->packets.front().time))
      earliest = &input;
  if (!earliest) return std::nullopt;  // every input ended and drained
  const bool wasFull = earliest->Full();
  TimedPacket packet = std::move(earliest->packets.front());
  earliest->packets.pop_front();
  earliest->held -= Length(packet);
  if (wasFull) changed_.notify_all();  // its chain may be waiting for room
  return packet;
}

}  // namespace media::engine
