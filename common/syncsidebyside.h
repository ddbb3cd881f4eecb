// Work on many files at once: syncs, and removals that each wait for the
// disk. Each sync on this file system ends with a flush of the disk's
// cache of its own, and a removal that frees blocks waits for their
// discard; calls that run side by side share those waits, where one after
// the other each waits for the last. The helper threads are started once
// and kept (a thread started per batch costs more than a sync); callers on
// several threads share them, and the calling thread works too, so without
// helpers it does everything itself.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace ravenpost {

// Tasks of one call that run at once.
inline constexpr std::size_t kSideBySideThreads = 8;

// Runs task(0) ... task(count - 1), several at once, and returns when all
// have. The tasks must not throw and must not depend on each other.
void RunSideBySide(std::size_t count, const std::function<void(std::size_t)>& task);

// fsync of every descriptor; the errno of each, 0 when it was synced.
// Write-back of every file is started first.
std::vector<int> SyncSideBySide(const std::vector<int>& fds);

}  // namespace ravenpost
