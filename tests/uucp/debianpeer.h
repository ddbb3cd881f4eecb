// Debian's uucp as a real peer: a private configuration tree under
// /var/tmp owned by the user uucp (its programs are set-uid uucp and keep
// that with -I), a "login:"/"Password:" dialogue by `uucico -l` per
// connection under socat on a free port of 127.0.0.1, and an rmail of our
// own that records each delivery (recipients and message) in mail/.
// Usable only as root with the package installed: Available() says why not.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/fileio.h"
#include "testsupport.h"

namespace ravenpost::test {

inline constexpr const char* kUucico = "/usr/sbin/uucico";
inline constexpr const char* kUux = "/usr/bin/uux";
inline constexpr const char* kUuxqt = "/usr/sbin/uuxqt";
inline constexpr const char* kSocat = "/usr/bin/socat";

// Empty when a peer can run here, else the reason for skipping.
inline std::string DebianPeerUnavailable() {
  if (::geteuid() != 0) return "the uucp peer needs root (its tree must belong to the user uucp)";
  if (::access(kUucico, X_OK) != 0 || ::access(kUux, X_OK) != 0) return "Debian's uucp is not installed";
  if (::access(kSocat, X_OK) != 0) return "socat is not installed";
  if (::getpwnam("uucp") == nullptr) return "there is no user uucp";
  return {};
}

inline int FreeLocalPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct DebianPeerSetup {
  std::string Name = "beta";      // the peer's own name
  std::string Caller = "ravenp";  // the system that calls it (our local name)
  std::string Login = "Uravenp", Password = "secret";
};

class DebianPeer {
 public:
  explicit DebianPeer(DebianPeerSetup setup = {}) : setup_(std::move(setup)) {
    char pattern[] = "/var/tmp/ravenpost-uucp-XXXXXX";
    root = ::mkdtemp(pattern);
    ::chmod(root.c_str(), 0755);
    for (const char* d : {"spool", "pub", "lock", "bin", "mail"}) CreateFolders(JoinPath(root, d));
    WriteBytes(JoinPath(root, "config"), "nodename " + setup_.Name + "\nspool " + root + "/spool\npubdir " + root +
                                             "/pub\nlockdir " + root + "/lock\nlogfile " + root + "/Log\nstatfile " +
                                             root + "/Stats\ndebugfile " + root + "/Debug\nsysfile " + root +
                                             "/sys\nportfile " + root + "/port\ndialfile " + root +
                                             "/dial\npasswdfile " + root + "/passwd\n");
    WriteBytes(JoinPath(root, "passwd"), setup_.Login + " " + setup_.Password + "\n");
    WriteBytes(JoinPath(root, "port"), "port TCP\ntype tcp\n");
    WriteBytes(JoinPath(root, "dial"), "");
    WriteBytes(JoinPath(root, "sys"), "system " + setup_.Caller + "\ncalled-login " + setup_.Login +
                                          "\nlocal-send /\nremote-send /\nlocal-receive /\nremote-receive /\n"
                                          "commands rmail\ncommand-path " +
                                          root + "/bin\nprotocol g\n");
    // rmail of our own (uuxqt runs it with a bare PATH): one .rcpt (the arguments, one a line) and one .msg.
    WriteBytes(JoinPath(root, "bin/rmail"), "#!/bin/sh\nn=" + root +
                                                "/mail/$(/bin/date +%s%N)-$$\nprintf '%s\\n' \"$@\" > \"$n.rcpt.tmp\"\n"
                                                "/bin/cat > \"$n.msg\"\n/bin/mv \"$n.rcpt.tmp\" \"$n.rcpt\"\n");
    ::chmod(JoinPath(root, "bin/rmail").c_str(), 0755);
    Own(root);
    port = FreeLocalPort();
  }

  ~DebianPeer() {
    Stop();
    if (!root.empty() && root.rfind("/var/tmp/ravenpost-uucp-", 0) == 0 && std::getenv("RP_KEEP_PEER") == nullptr) {
      std::string command = "rm -rf '" + root + "'";
      int ignored = std::system(command.c_str());
      (void)ignored;
    }
  }

  // Listens on 127.0.0.1:port; each connection gets its own `uucico -l`.
  void Start() {
    std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,fork,reuseaddr";
    std::string exec = std::string("EXEC:") + kUucico + " -l -I " + root + "/config";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::execl(kSocat, "socat", listen.c_str(), exec.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    // Ready when the port answers.
    for (int i = 0; i < 100; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Ends socat and the uucico processes it started (its process group).
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Queues a message for the caller with the peer's own uux.
  bool QueueMail(const std::string& recipients, const std::string& message) {
    std::string file = JoinPath(root, "queued.msg");
    WriteBytes(file, message);
    Own(file);
    std::string command = std::string(kUux) + " -I " + root + "/config -r -p '" + setup_.Caller + "!rmail " +
                          recipients + "' < '" + file + "'";
    return std::system(command.c_str()) == 0;
  }

  // The deliveries its rmail recorded: recipients (one a line) and message.
  struct Delivery {
    std::string Recipients, Message;
  };
  std::vector<Delivery> Deliveries() const {
    std::vector<Delivery> out;
    for (const std::string& name : ListFolder(JoinPath(root, "mail"), "*.rcpt")) {
      std::string base = JoinPath(JoinPath(root, "mail"), name.substr(0, name.size() - 5));
      out.push_back({ReadBytes(base + ".rcpt"), ReadBytes(base + ".msg")});
    }
    return out;
  }
  // Waits up to `seconds` for `count` deliveries (uuxqt runs after the call).
  std::vector<Delivery> AwaitDeliveries(std::size_t count, double seconds) const {
    // socat ends uucico when the line closes, before it starts uuxqt.
    std::string command = std::string(kUuxqt) + " -I " + root + "/config";
    int ignored = std::system(command.c_str());
    (void)ignored;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Deliveries().size() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Deliveries();
  }
  // Waits up to `seconds` until no uucico of the peer holds a system lock:
  // one whose line was cut may still be ending when the next call comes,
  // and would refuse it with "System already locked".
  bool AwaitUnlocked(double seconds) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      bool held = false;
      for (const std::string& name : ListFolder(JoinPath(root, "lock"), "LCK..*")) {
        long pid = std::atol(ReadBytes(JoinPath(JoinPath(root, "lock"), name)).c_str());
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0) held = true;
      }
      if (!held) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::string Log() const { return Exists(JoinPath(root, "Log")) ? ReadBytes(JoinPath(root, "Log")) : ""; }

  std::string root;
  int port = 0;

 private:
  static void Own(const std::string& path) {
    std::string command = "chown -R uucp: '" + path + "'";
    int ignored = std::system(command.c_str());
    (void)ignored;
  }

  DebianPeerSetup setup_;
  pid_t pid_ = -1;
};

// The login script for the peer's dialogue.
inline std::string PeerLoginScript() {
  return "proc\r\n"
         "waitfor \"login:\" until 10\r\n"
         "transmit $UUCPLOGIN + \"^M\"\r\n"
         "waitfor \"Password:\" until 10\r\n"
         "transmit $UUCPPASSWORD + \"^M\"\r\n"
         "endproc\r\n";
}

}  // namespace ravenpost::test
