#pragma once
// A writer thread for whole-file saves, so that the thread that makes a
// change does not wait for the disk.
//
// Jobs run one after another on the writer's own thread, in the order they
// were handed over. A job that is still waiting at the end of the queue is
// replaced by a newer job of the same key: both replace the same whole file,
// so writing only the newer one leaves the disk as writing both in order
// would. A job anywhere else in the queue is never replaced or reordered.
//
// The thread starts with the first job; when it cannot start, jobs run on
// the caller's thread as they are handed over. The destructor waits for every
// pending job. A failed job's text is kept for take_failures, in order, and
// how the newest job ended for take_outcome: for a writer of one file, whose
// every job writes the file whole, a success there means the file holds the
// newest state that was handed over and has run, whatever failed before it.
//
// submit, wait_idle, take_failures, take_outcome, set_listener and the
// destructor: the owner's thread (one thread). The jobs and the listener run
// on the writer's thread and must touch nothing the owner uses without a
// lock.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ordered_writer {

using WriteJob = std::function<std::expected<void, std::string>()>;

// How a job ended: its failure, none when it succeeded.
struct Outcome {
  std::optional<std::string> failure;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

class OrderedWriter {
 public:
  OrderedWriter();
  OrderedWriter(const OrderedWriter&) = delete;
  OrderedWriter& operator=(const OrderedWriter&) = delete;
  ~OrderedWriter();

  void submit(std::string key, WriteJob job);
  // Returns once every job handed over so far has run.
  void wait_idle();
  // The failures since the last call, oldest first.
  std::vector<std::string> take_failures();
  // How the newest job that ran since the last call ended; none when no job
  // ran since.
  std::optional<Outcome> take_outcome();
  // Called after each job that failed and after the first job that
  // succeeded after a failure, on the thread that ran it, so that the owner
  // can look at take_outcome without asking all the time.
  void set_listener(std::function<void()> listener);

 private:
  struct Queue;
  std::shared_ptr<Queue> m_queue;
};

}  // namespace ordered_writer
