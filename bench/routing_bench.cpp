// Routing throughput: internal sorting and incoming delivery of queued
// jobs on a fixture installation in a temporary folder, for several numbers
// of jobs and of users. Prints the median of several runs as a Markdown
// table (jobs per second for each step). Not part of the test suite.
//
//   routing_bench [runs]            the table of both steps
//   routing_bench [runs] jobs users one row only
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/commit.h"
#include "common/common.h"
#include "fixture.h"
#include "routing/routing.h"
#include "testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using ravenpost::test::Installation;

struct Timing {
  double sortSeconds = 0, deliverSeconds = 0;
  double sortCpu = 0, deliverCpu = 0;  // user + system time of every thread
};

// RAVENPOST_BENCH_STEPS set: the wall time between the commit steps,
// summed by the step that begins each stretch (printed to stderr), and the
// time outside commits ("work").
struct StepClock {
  std::map<std::string, double> seconds;
  std::string last = "work";
  Clock::time_point since = Clock::now();
  void Step(const char* step) {
    auto now = Clock::now();
    seconds[last] += std::chrono::duration<double>(now - since).count();
    since = now;
    last = std::string(step) == ravenpost::kStepDone ? "work" : step;
  }
  void Print(const char* title) {
    if (std::getenv("RAVENPOST_BENCH_STEPS") == nullptr) return;
    Step(ravenpost::kStepDone);
    std::fprintf(stderr, "%s:", title);
    for (const auto& [step, s] : seconds) std::fprintf(stderr, " %s %.3f", step.c_str(), s);
    std::fprintf(stderr, "\n");
    seconds.clear();
  }
};

double CpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Jobs are spread over two host folders: a job name has only four digits.
Timing RunOnce(int jobs, int users) {
  std::string root = std::filesystem::temp_directory_path() / "rp-routing-bench-XXXXXX";
  if (mkdtemp(root.data()) == nullptr) std::abort();
  Timing t;
  {
    Installation inst(root);
    ravenpost::Process().SilentMode = true;
    std::string folders[2] = {inst.AddHost("beta", "example.com", true), inst.AddHost("gamma", "other.org", false)};
    ravenpost::test::UserSetup pm = ravenpost::test::Person("pm", "example.com");
    pm.Postmaster = true;
    inst.AddUser(pm);
    for (int u = 0; u < users; ++u) inst.AddUser(ravenpost::test::Person("user" + std::to_string(u), "example.com"));
    std::string body(900, 'x');
    body += "\r\n";
    for (int i = 0; i < jobs; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "A%04d", i / 2 + 1);
      std::string to = "user" + std::to_string(i % users) + "@example.com";
      inst.QueueJob(folders[i % 2], {id, to, ravenpost::test::Message("s@remote.net", to, id, body)});
    }
    // RAVENPOST_BENCH_STOP set: the bench stops itself (SIGSTOP) before
    // each step and once after them, so perf or strace can be attached to
    // the timed part alone.
    bool stop = std::getenv("RAVENPOST_BENCH_STOP") != nullptr;
    static StepClock steps;
    if (std::getenv("RAVENPOST_BENCH_STEPS") != nullptr)
      ravenpost::SetCommitStepHook([](const char* step) { steps.Step(step); });
    steps = StepClock();
    if (stop) raise(SIGSTOP);
    auto start = Clock::now();
    double cpu0 = CpuSeconds();
    ravenpost::SortInternalMail();
    auto sorted = Clock::now();
    double cpu1 = CpuSeconds();
    if (stop) raise(SIGSTOP);
    steps.Print("sort");
    ravenpost::SortIncommingMail();
    auto delivered = Clock::now();
    double cpu2 = CpuSeconds();
    if (stop) raise(SIGSTOP);
    steps.Print("deliver");
    ravenpost::SetCommitStepHook({});
    t.sortCpu = cpu1 - cpu0;
    t.deliverCpu = cpu2 - cpu1;
    t.sortSeconds = std::chrono::duration<double>(sorted - start).count();
    t.deliverSeconds = std::chrono::duration<double>(delivered - sorted).count();
    std::size_t left = ravenpost::ListFolder(folders[0], "*").size() + ravenpost::ListFolder(folders[1], "*").size();
    if (left != 0) std::fprintf(stderr, "warning: %zu files left in the spool folders\n", left);
  }
  ravenpost::test::RemoveTree(root);
  return t;
}

Timing Median(int jobs, int users, int runs) {
  std::vector<double> sort, deliver, sortCpu, deliverCpu;
  for (int r = 0; r < runs; ++r) {
    Timing t = RunOnce(jobs, users);
    sort.push_back(t.sortSeconds);
    deliver.push_back(t.deliverSeconds);
    sortCpu.push_back(t.sortCpu);
    deliverCpu.push_back(t.deliverCpu);
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(sort), median(deliver), median(sortCpu), median(deliverCpu)};
}

void Row(int jobs, int users, int runs) {
  Timing t = Median(jobs, users, runs);
  std::printf("| %6d | %5d | %8.3f | %8.0f | %8.3f | %8.0f | %6.2f | %6.2f |\n", jobs, users, t.sortSeconds,
              jobs / t.sortSeconds, t.deliverSeconds, jobs / t.deliverSeconds, t.sortCpu, t.deliverCpu);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (argc > 3) {
    Row(std::atoi(argv[2]), std::atoi(argv[3]), runs);
    return 0;
  }
  std::printf("| jobs | users | sort s | sort jobs/s | deliver s | deliver jobs/s | sort CPU s | deliver CPU s |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int users : {10, 10000}) Row(10000, users, runs);
  return 0;
}
