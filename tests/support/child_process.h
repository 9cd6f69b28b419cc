// A child process for tests of locking and sharing between processes.
//
//   ChildProcess child([&](ChildProcess::Channel& ch) {
//     ... open, lock ...
//     ch.Send('L');          // tell the parent the lock is held
//     ch.Receive();          // wait until the parent says go on
//     return 0;              // exit status
//   });
//   ASSERT_EQ(child.Receive(), 'L');
//   ... check from the parent ...
//   child.Send('x');
//   EXPECT_EQ(child.Wait(), 0);
//
// The child runs the function after fork() and leaves with _exit(), so no
// test-framework state is torn down twice. Synchronisation goes through two
// pipes; nothing waits on a clock.
#ifndef TESTS_SUPPORT_CHILD_PROCESS_H_
#define TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>

class ChildProcess {
 public:
  class Channel {
   public:
    Channel(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
    void Send(char c) {
      if (write(write_fd_, &c, 1) != 1) std::perror("ChildProcess send");
    }
    // The next byte from the other side, or 0 when it has closed its end.
    char Receive() {
      char c = 0;
      return read(read_fd_, &c, 1) == 1 ? c : 0;
    }

   private:
    int read_fd_;
    int write_fd_;
  };

  explicit ChildProcess(const std::function<int(Channel&)>& body) {
    int to_child[2], to_parent[2];
    if (pipe(to_child) != 0 || pipe(to_parent) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(to_parent[0]);
      Channel ch(to_child[0], to_parent[1]);
      int status = 99;
      try {
        status = body(ch);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
      }
      _exit(status);
    }
    close(to_child[0]);
    close(to_parent[1]);
    channel_ = Channel(to_parent[0], to_child[1]);
    read_fd_ = to_parent[0];
    write_fd_ = to_child[1];
  }

  ~ChildProcess() {
    if (pid_ > 0 && !waited_) Wait();
    if (read_fd_ >= 0) close(read_fd_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }  // for a test that kills the child
  int read_fd() const { return read_fd_; }  // for poll(): readable when the child sent
  void Send(char c) { channel_.Send(c); }
  char Receive() { return channel_.Receive(); }

  // Closes the parent's writing end (the child's Receive then returns 0) and
  // returns the child's exit status (-1 when it did not exit normally).
  int Wait() {
    if (write_fd_ >= 0) {
      close(write_fd_);
      write_fd_ = -1;
    }
    int status = 0;
    waited_ = true;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The signal that ended the child, once waited for; 0 when none did.
  int Signal() const { return signal_; }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int signal_ = 0;
  int read_fd_ = -1;
  int write_fd_ = -1;
  Channel channel_{-1, -1};
};

#endif  // TESTS_SUPPORT_CHILD_PROCESS_H_
