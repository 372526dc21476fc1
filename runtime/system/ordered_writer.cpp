/*
 * Runs write jobs on one worker thread fed by a mutex-guarded deque. submit appends a job or
 * replaces the last one. run pops jobs in order and runs each outside the lock, and record_locked
 * keeps the failures, the newest outcome and whether to call the listener. The condition variable
 * wakes the worker on new work or on stop, and wakes wait_idle once the queue is empty and nothing
 * runs. Without a thread, submit runs each job at once.
 */
#include "ordered_writer/ordered_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace ordered_writer {

struct OrderedWriter::Queue {
  struct Entry {
    std::string key;
    WriteJob job;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Entry> pending;
  // Stays true while a popped job runs, so wait_idle cannot return between the pop and the job's
  // record.
  bool running = false;  // a job taken off the queue is being run
  bool stopping = false;
  std::vector<std::string> failures;
  std::optional<Outcome> outcome;  // of the newest job since take_outcome
  bool last_failed = false;         // the newest job that ran failed
  std::function<void()> listener;
  std::thread thread;
  bool thread_failed = false;

  // Keeps how a job ended (under the lock); answers the listener to call
  // when this ending is one the owner wants to hear of.
  std::function<void()> record_locked(const std::expected<void, std::string>& result) {
    if (!result) failures.push_back(result.error());
    outcome = Outcome{result ? std::nullopt : std::optional<std::string>(result.error())};
    // For example, the results fail, fail, ok, ok call the listener for the first three jobs only.
    const bool tell = !result || last_failed;
    last_failed = !result;
    return tell ? listener : std::function<void()>();
  }

  void record(const std::expected<void, std::string>& result) {
    std::function<void()> tell;
    {
      std::lock_guard lock(mutex);
      tell = record_locked(result);
    }
    // The call comes after the lock is released because the listener may call take_outcome, which
    // takes the same non-recursive mutex.
    if (tell) tell();
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !pending.empty(); });
      // A stop is honoured only once the queue is empty, so the destructor's join waits for every
      // pending job.
      if (pending.empty()) return;  // stopping with nothing left
      Entry entry = std::move(pending.front());
      pending.pop_front();
      running = true;
      lock.unlock();
      auto result = entry.job();
      lock.lock();
      if (auto tell = record_locked(result)) {
        lock.unlock();
        tell();
        lock.lock();
      }
      running = false;
      changed.notify_all();
    }
  }
};

OrderedWriter::OrderedWriter() : m_queue(std::make_shared<Queue>()) {}

OrderedWriter::~OrderedWriter() {
  {
    std::lock_guard lock(m_queue->mutex);
    m_queue->stopping = true;
  }
  m_queue->changed.notify_all();
  if (m_queue->thread.joinable()) m_queue->thread.join();
}

void OrderedWriter::submit(std::string key, WriteJob job) {
  Queue& queue = *m_queue;
  // The worker starts with the first job. A failed start is kept, so later submits do not try
  // again and run their jobs inline.
  if (!queue.thread.joinable() && !queue.thread_failed) {
    try {
      queue.thread = std::thread([&queue] { queue.run(); });
    } catch (const std::system_error&) {
      queue.thread_failed = true;
    }
  }
  if (queue.thread_failed) {
    queue.record(job());
    return;
  }
  {
    std::lock_guard lock(queue.mutex);
    // For example, with [a, b] pending, submitting b' gives [a, b'], and then submitting a' gives
    // [a, b', a'].
    if (!queue.pending.empty() && queue.pending.back().key == key) {
      queue.pending.back().job = std::move(job);
    } else {
      queue.pending.push_back({std::move(key), std::move(job)});
    }
  }
  queue.changed.notify_all();
}

void OrderedWriter::wait_idle() {
  std::unique_lock lock(m_queue->mutex);
  m_queue->changed.wait(lock, [&] { return m_queue->pending.empty() && !m_queue->running; });
}

std::vector<std::string> OrderedWriter::take_failures() {
  std::lock_guard lock(m_queue->mutex);
  return std::exchange(m_queue->failures, {});
}

std::optional<Outcome> OrderedWriter::take_outcome() {
  std::lock_guard lock(m_queue->mutex);
  return std::exchange(m_queue->outcome, std::nullopt);
}

void OrderedWriter::set_listener(std::function<void()> listener) {
  std::lock_guard lock(m_queue->mutex);
  m_queue->listener = std::move(listener);
}

}  // namespace ordered_writer
