#include "platform/lease.h"

// The lease thread.
//
// The system tells a lease holder by a signal. Each leased descriptor
// names, with F_SETOWN_EX (F_OWNER_TID), the lease thread as the one to
// signal and, with F_SETSIG, a real-time signal, which carries the
// descriptor (si_fd) and queues instead of merging. The lease thread keeps
// that signal, and SIGIO (what the system sends instead when the queue of
// real-time signals is full), blocked and reads them from a signalfd, so no
// handler runs and no other thread of the program is ever interrupted: a
// signal aimed at one thread stays with that thread.
//
// A descriptor number can be reused for another leased file after the
// first one closed; a late signal for the old one is told apart by asking
// the system whether the lease of the descriptor is being broken now
// (F_GETLEASE answers the type it is being broken to).
//
// After fork() the child has no lease thread: the registry is emptied and
// the thread is started afresh when the child takes a lease of its own.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform::lease_thread {

namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable call_done;
  std::map<int, LeaseHolder*> holders;  // by descriptor
  LeaseHolder* in_call = nullptr;       // the holder being told now
  int tid = 0;                          // the lease thread; 0 before Start, -1 failed
  std::thread::id thread_id;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives as long as the thread
  return *registry;
}

bool BeingBroken(int fd) {
  const int type = fcntl(fd, F_GETLEASE);
  return type >= 0 && type != F_WRLCK;
}

void Run(int signal_fd) {
  Registry& r = TheRegistry();
  for (;;) {
    struct signalfd_siginfo info;
    const ssize_t got = read(signal_fd, &info, sizeof info);
    if (got != static_cast<ssize_t>(sizeof info)) continue;  // EINTR
    std::unique_lock<std::mutex> lock(r.mutex);
    // The holders to tell: the one of the descriptor, or all whose lease is
    // being broken when the queue overflowed.
    std::map<int, LeaseHolder*> due;
    if (static_cast<int>(info.ssi_signo) == Signal()) {
      auto it = r.holders.find(static_cast<int>(info.ssi_fd));
      if (it != r.holders.end()) due.insert(*it);
    } else {
      due = r.holders;
    }
    for (const auto& [fd, holder] : due) {
      auto it = r.holders.find(fd);
      if (it == r.holders.end() || it->second != holder || !BeingBroken(fd)) continue;
      r.in_call = holder;
      lock.unlock();
      holder->LeaseBroken();
      lock.lock();
      r.in_call = nullptr;
      r.call_done.notify_all();
    }
  }
}

void AfterFork() {
  // The child is alone: no lease thread, and no lease of the parent's
  // descriptors is its to give up.
  Registry& r = TheRegistry();
  new (&r.mutex) std::mutex;
  new (&r.call_done) std::condition_variable;
  r.holders.clear();
  r.in_call = nullptr;
  r.tid = 0;
  r.thread_id = std::thread::id();
}

}  // namespace

int Signal() { return SIGRTMIN + 6; }

int Start() {
  Registry& r = TheRegistry();
  std::unique_lock<std::mutex> lock(r.mutex);
  if (r.tid != 0) return r.tid;
  static std::once_flag fork_handler;
  std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, AfterFork); });
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, Signal());
  sigaddset(&set, SIGIO);
  // The new thread starts with these blocked (it inherits this mask), so
  // none can reach it before the signalfd is there.
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  const int signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
  int tid = -1;
  if (signal_fd >= 0) {
    try {
      std::mutex started_mutex;
      std::condition_variable started;
      int started_tid = 0;
      std::thread thread([&, signal_fd] {
        {
          // Told under the lock: the starter may return (and its frame,
          // which holds the mutex and the condition, go) as soon as it can
          // take the lock and sees the number; nothing here may touch them
          // after that.
          std::lock_guard<std::mutex> g(started_mutex);
          started_tid = static_cast<int>(syscall(SYS_gettid));
          started.notify_one();
        }
        Run(signal_fd);
      });
      r.thread_id = thread.get_id();
      thread.detach();
      std::unique_lock<std::mutex> wait(started_mutex);
      started.wait(wait, [&] { return started_tid != 0; });
      tid = started_tid;
    } catch (...) {
      close(signal_fd);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  r.tid = tid;
  return tid;
}

void Register(int fd, LeaseHolder* holder) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.holders[fd] = holder;
}

void Unregister(int fd) {
  Registry& r = TheRegistry();
  std::unique_lock<std::mutex> lock(r.mutex);
  auto it = r.holders.find(fd);
  if (it == r.holders.end()) return;
  LeaseHolder* holder = it->second;
  r.holders.erase(it);
  if (std::this_thread::get_id() == r.thread_id) return;
  r.call_done.wait(lock, [&] { return r.in_call != holder; });
}

}  // namespace platform::lease_thread
