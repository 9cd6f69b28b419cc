// Leases: the system's word that no other handle has a file open, and its
// call when one wants to.
//
// A handle that takes a lease (File::TakeLease) is the only open handle of
// its file, in this process and every other one; the system refuses the
// lease otherwise, and on file systems that have none (network shares). The
// first open of the file by anyone else (a program that knows nothing of
// this layer included) breaks it: that open waits, and the holder is told
// on the lease thread, a thread of this process that does nothing else.
// The holder must then bring the file to the state others may see and give
// the lease up (File::ReleaseLease) within the system's break time
// (/proc/sys/fs/lease-break-time, 45 s by default), after which the system
// takes it away and lets the open go on regardless. The waiting open goes on
// the moment the lease is given up.
//
// The call reaches the holder however idle its program is: no event loop
// and no call of the holder's own is needed. It is made on the lease
// thread, so the holder must guard its state against its own threads.
#ifndef PLATFORM_LEASE_H_
#define PLATFORM_LEASE_H_

namespace platform {

class LeaseHolder {
 public:
  virtual ~LeaseHolder() = default;
  // Another open wants a file this holder has a lease on. Runs on the lease
  // thread; must not throw. Calls for one holder never overlap, and
  // File::ReleaseLease of the holder's files waits for a call under way
  // (unless made from it).
  virtual void LeaseBroken() = 0;
};

// The lease thread's side, for File: descriptors with a lease and their
// holders. Start() runs the thread once per process and returns its thread
// id (the target of the system's calls), or -1 when it cannot run.
namespace lease_thread {
int Start();
int Signal();  // the signal the system sends for a broken lease
void Register(int fd, LeaseHolder* holder);
// Forgets `fd`; waits for a LeaseBroken call under way to that holder
// unless called on the lease thread.
void Unregister(int fd);
}  // namespace lease_thread

}  // namespace platform

#endif  // PLATFORM_LEASE_H_
