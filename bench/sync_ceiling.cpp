// What the disk allows a server that syncs every message before its reply:
// messages per second of two ways of storing a 2 KiB message, from 1, 10
// and 50 threads at once, with nothing but the file system calls. One file
// written, synced and renamed into the queue (a queue file of one piece);
// three files (data, command, execute) written and synced, renamed into
// place and their folder synced (a spool job); and the MB/s of 1 MiB
// messages as one file each. Not part of the test suite.
//
//   sync_ceiling FOLDER [seconds]   FOLDER on the file system to measure
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Pattern {
  const char* name;
  int files;                 // per message
  bool syncFolder;           // after the renames
  std::size_t bytes = 2300;  // of the first file
};

// Messages stored per second by `threads` threads for `seconds`.
double Run(const std::string& root, const Pattern& p, int threads, double seconds) {
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/work");
  std::filesystem::create_directories(root + "/queue");
  const std::string text(p.bytes, 'm'), small(100, 'c');
  std::atomic<bool> stop{false};
  std::atomic<long> stored{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      int folder = ::open((root + "/queue").c_str(), O_RDONLY | O_DIRECTORY);
      for (long n = 0; !stop; ++n) {
        std::string base = std::to_string(t) + "-" + std::to_string(n) + ".";
        std::vector<int> fds;
        for (int k = 0; k < p.files; ++k) {
          int fd = ::open((root + "/work/" + base + std::to_string(k)).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
          const std::string& bytes = k == 0 ? text : small;
          if (fd < 0) std::abort();
          for (std::size_t done = 0; done < bytes.size();) {
            ssize_t wrote = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 64 * 1024));
            if (wrote <= 0) std::abort();
            done += static_cast<std::size_t>(wrote);
          }
          fds.push_back(fd);
        }
        for (int fd : fds) ::fsync(fd);
        for (int k = 0; k < p.files; ++k)
          ::rename((root + "/work/" + base + std::to_string(k)).c_str(),
                   (root + "/queue/" + base + std::to_string(k)).c_str());
        if (p.syncFolder) ::fsync(folder);
        for (int fd : fds) ::close(fd);
        ++stored;
      }
      ::close(folder);
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& th : pool) th.join();
  std::filesystem::remove_all(root);
  return static_cast<double>(stored) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sync_ceiling FOLDER [seconds]\n");
    return 2;
  }
  std::string root = std::string(argv[1]) + "/sync-ceiling." + std::to_string(::getpid());
  double seconds = argc > 2 ? std::atof(argv[2]) : 3;
  const Pattern patterns[] = {{"one file, synced, renamed", 1, false},
                              {"three files synced, renamed, folder synced", 3, true},
                              {"one 1 MiB file, synced, renamed", 1, false, 1 << 20}};
  std::printf(
      "| threads | 2 KiB, one file: messages/s | 2 KiB, three files + folder: messages/s | ratio | 1 MiB, one file: "
      "MB/s |\n|---:|---:|---:|---:|---:|\n");
  for (int threads : {1, 10, 50}) {
    double one = Run(root, patterns[0], threads, seconds);
    double three = Run(root, patterns[1], threads, seconds);
    double large = Run(root, patterns[2], threads, seconds) * (1 << 20) / 1e6;
    std::printf("| %d | %.0f | %.0f | %.2f | %.0f |\n", threads, one, three, three / one, large);
    std::fflush(stdout);
  }
  return 0;
}
