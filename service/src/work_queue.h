// The scan threads: a fixed pool taking jobs from one queue with a bound.
// A connection is a job (its thread reads its commands and scans); the
// helpers of a MULTISCAN are jobs too, put first, so a tree shares the
// threads that no connection holds.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qz::service {

class WorkQueue {
 public:
  using Job = std::function<void()>;

  // Starts `threads` threads; at most `bound` jobs wait at once.
  WorkQueue(int threads, size_t bound);
  ~WorkQueue();  // Stop()

  // Queues a job at the back; false when `bound` jobs wait already.
  bool Post(Job job);
  // Queues a helper at the front, if a thread is idle to take it now; false
  // otherwise (the caller then does the work itself).
  bool PostHelper(Job job);
  // Lets the running jobs end, drops the waiting ones, joins the threads.
  void Stop();

  size_t waiting() const;
  int busy() const;
  int threads() const { return static_cast<int>(threads_.size()); }

 private:
  void Run();

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  size_t bound_;
  int busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qz::service
