#include "platform/mapped_view.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// The copy in progress on this thread: a bus error at an address inside
// [t_begin, t_end) jumps back to it. The handler reads these only on the
// thread that faulted, which set them.
thread_local sigjmp_buf* t_guard = nullptr;
thread_local const uint8_t* t_begin = nullptr;
thread_local const uint8_t* t_end = nullptr;

struct sigaction g_previous;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (t_guard != nullptr && at >= t_begin && at < t_end) siglongjmp(*t_guard, 1);
  // Not a view's page: whatever the program did before us.
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal_number, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN &&
      (g_previous.sa_flags & SA_SIGINFO) == 0) {
    g_previous.sa_handler(signal_number);
    return;
  }
  // The default action: end the process with the signal, as without us.
  ::signal(SIGBUS, SIG_DFL);
  ::raise(SIGBUS);
}

void InstallHandlerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
  });
}

}  // namespace

MappedView::MappedView(int fd, int64_t length) {
  if (fd < 0 || length <= 0) return;
  void* base = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return;
  InstallHandlerOnce();
  base_ = static_cast<const uint8_t*>(base);
  length_ = length;
  populated_.assign(static_cast<size_t>((length - 1) >> kRegionShift) + 1, false);
}

MappedView::~MappedView() {
  if (base_ != nullptr) munmap(const_cast<uint8_t*>(base_), static_cast<size_t>(length_));
}

bool MappedView::CopyOut(int64_t offset, void* out, int64_t length) const {
  if (base_ == nullptr || offset < 0 || length < 0 || offset > length_ ||
      length > length_ - offset) {
    return false;
  }
  Populate(offset, length);
  sigjmp_buf guard;
  // volatile: read again after a jump back.
  sigjmp_buf* volatile outer = t_guard;
  if (sigsetjmp(guard, 0) != 0) {
    t_guard = outer;
    return false;  // the file was cut short under the view
  }
  t_begin = base_;
  t_end = base_ + length_;
  t_guard = &guard;
  // The handler must see the guard before the copy starts: without the
  // fences the compiler may drop or move these stores, since the copy
  // itself never reads them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(out, base_ + offset, static_cast<size_t>(length));
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_guard = outer;
  return true;
}

void MappedView::Populate(int64_t offset, int64_t length) const {
  // Reads at random places would each meet a page the process has not
  // mapped yet, and the fault costs more than the copy: the pages of a
  // whole region are mapped at once, the first time a read reaches it (a
  // region of the size the system reads around a fault on a disk
  // anyway). Where the system cannot, the reads fault as before.
#ifdef MADV_POPULATE_READ
  if (length <= 0) return;
  const int64_t first = offset >> kRegionShift;
  const int64_t last = (offset + length - 1) >> kRegionShift;
  for (int64_t r = first; r <= last; ++r) {
    if (populated_[static_cast<size_t>(r)]) continue;
    populated_[static_cast<size_t>(r)] = true;
    const int64_t start = r << kRegionShift;
    const int64_t size = std::min<int64_t>(int64_t{1} << kRegionShift, length_ - start);
    // A file cut short under the view fails here, not with a signal.
    madvise(const_cast<uint8_t*>(base_ + start), static_cast<size_t>(size), MADV_POPULATE_READ);
  }
#else
  (void)offset;
  (void)length;
#endif
}

void MappedView::Prefetch(int64_t offset, int64_t length) const {
  if (base_ == nullptr || offset < 0 || length <= 0 || offset > length_ ||
      length > length_ - offset) {
    return;
  }
  constexpr int64_t kLine = 64;
  for (int64_t at = offset & ~(kLine - 1); at < offset + length; at += kLine) {
    __builtin_prefetch(base_ + at);
  }
}

}  // namespace platform
