// Routing throughput: internal sorting and incoming delivery of queued
// jobs on a fixture installation in a temporary folder, for several numbers
// of jobs and of users. Prints the median of several runs as a Markdown
// table (jobs per second for each step). Not part of the test suite.
//
//   routing_bench [runs]            the table of both steps
//   routing_bench [runs] jobs users one row only
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/common.h"
#include "fixture.h"
#include "routing/routing.h"

namespace {

using Clock = std::chrono::steady_clock;
using ravenpost::test::Installation;

struct Timing {
  double sortSeconds = 0, deliverSeconds = 0;
};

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
    auto start = Clock::now();
    ravenpost::SortInternalMail();
    auto sorted = Clock::now();
    ravenpost::SortIncommingMail();
    auto delivered = Clock::now();
    t.sortSeconds = std::chrono::duration<double>(sorted - start).count();
    t.deliverSeconds = std::chrono::duration<double>(delivered - sorted).count();
    std::size_t left = ravenpost::ListFolder(folders[0], "*").size() + ravenpost::ListFolder(folders[1], "*").size();
    if (left != 0) std::fprintf(stderr, "warning: %zu files left in the spool folders\n", left);
  }
  std::filesystem::remove_all(root);
  return t;
}

Timing Median(int jobs, int users, int runs) {
  std::vector<double> sort, deliver;
  for (int r = 0; r < runs; ++r) {
    Timing t = RunOnce(jobs, users);
    sort.push_back(t.sortSeconds);
    deliver.push_back(t.deliverSeconds);
  }
  std::sort(sort.begin(), sort.end());
  std::sort(deliver.begin(), deliver.end());
  return {sort[sort.size() / 2], deliver[deliver.size() / 2]};
}

void Row(int jobs, int users, int runs) {
  Timing t = Median(jobs, users, runs);
  std::printf("| %6d | %5d | %8.3f | %8.0f | %8.3f | %8.0f |\n", jobs, users, t.sortSeconds, jobs / t.sortSeconds,
              t.deliverSeconds, jobs / t.deliverSeconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (argc > 3) {
    Row(std::atoi(argv[2]), std::atoi(argv[3]), runs);
    return 0;
  }
  std::printf("| jobs | users | sort s | sort jobs/s | deliver s | deliver jobs/s |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|\n");
  for (int users : {10, 10000}) Row(10000, users, runs);
  return 0;
}
