#include "work_queue.h"

#include "platform/worker_thread.h"

namespace qz::service {

WorkQueue::WorkQueue(int threads, size_t bound) : bound_(bound) {
  for (int i = 0; i < threads; ++i) threads_.push_back(platform::StartWorkerThread([this] { Run(); }));
}

WorkQueue::~WorkQueue() { Stop(); }

bool WorkQueue::Post(Job job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_ || jobs_.size() >= bound_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

bool WorkQueue::PostHelper(Job job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Only a thread that would otherwise sleep takes a helper: a helper
    // never keeps a waiting connection from its thread.
    const int idle = static_cast<int>(threads_.size()) - busy_ - static_cast<int>(jobs_.size());
    if (stopping_ || idle <= 0) return false;
    jobs_.push_front(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WorkQueue::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

size_t WorkQueue::waiting() const {
  std::lock_guard<std::mutex> hold(lock_);
  return jobs_.size();
}

int WorkQueue::busy() const {
  std::lock_guard<std::mutex> hold(lock_);
  return busy_;
}

void WorkQueue::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    hold.unlock();
    job();
    job = nullptr;  // what the job holds (a connection) is let go before the next
    hold.lock();
    --busy_;
  }
}

}  // namespace qz::service
