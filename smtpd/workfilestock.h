// Empty work files made ahead of need. Creating a file in the spool folder
// is the dearest step of a DATA (the file system's inode search, and the
// folder's lock shared with the commits' renames), so threads of their own
// keep a stock of empty, held work files for every folder that jobs went
// to, and a DATA takes three of them instead of creating its own. A spare
// file is named "~<process>-<n>.spare" (no job name, no ending any spool
// routine lists) and held with flock like a work file: the commit renames
// it to its job name as before, and spares left by a killed program are
// removed at its next start.
//
// The files are made nameless in one of several spread folders before they
// get their spare name in the spool folder: the file system takes a new
// file's inode from the block group of the folder it is made in, and files
// from one group share its inode blocks, whose writes the syncs of a batch
// would otherwise wait for one after the other. The spread folders, below
// "~dropgate.spread" in the spool root, stay empty: a file made there has
// no name until it is linked into its spool folder.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <sys/types.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/fileio.h"

namespace ravenpost {

inline constexpr const char* kSpareEnding = ".spare";

struct WorkFile {
  File file;
  std::string path;  // its work name, which the commit renames
};

class WorkFileStock {
 public:
  // Files kept ready per folder: enough for a burst of messages.
  static constexpr std::size_t kPerFolder = 96;
  // Threads making them: a file costs the file system's inode search,
  // which several threads run side by side.
  static constexpr int kThreads = 3;
  // Folders whose block groups the files are spread over.
  static constexpr int kSpreadFolders = 16;

  explicit WorkFileStock(std::size_t perFolder = kPerFolder);
  // Stops the thread and removes the files still in stock.
  ~WorkFileStock();
  WorkFileStock(const WorkFileStock&) = delete;
  WorkFileStock& operator=(const WorkFileStock&) = delete;

  // An empty, held work file in `folder`: from the stock, or made now when
  // the stock has none (then the folder is stocked from now on). Throws
  // FileError when it cannot be made.
  WorkFile Take(const std::string& folder);
  // `count` of them at once (a job's three files): one hand-over with the
  // stock threads instead of one per file.
  std::vector<WorkFile> Take(const std::string& folder, std::size_t count);
  // Files in stock for `folder` (tests).
  std::size_t InStock(const std::string& folder);
  // Makes the spread folders below `spoolRoot` (once, before the first
  // Take): spool folders on its file system get their files made there.
  // Without them (another file system, a folder that cannot be made) the
  // files are made in their own folder.
  void SpreadBelow(const std::string& spoolRoot);

 private:
  void Run();
  WorkFile Make(const std::string& folder);

  std::size_t perFolder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::deque<WorkFile>> stock_;  // guarded by mutex_
  bool stopping_ = false;                              // guarded by mutex_
  std::vector<std::thread> threads_;                   // started with the first folder
  std::size_t made_ = 0;                               // names made so far; guarded by mutex_
  std::vector<std::string> spread_;                    // set before the threads start
  dev_t spreadDevice_ = 0;
};

}  // namespace ravenpost
