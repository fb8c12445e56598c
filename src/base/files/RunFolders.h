// RunFolders.h: the hidden folders that hold a run's unfinished files, one
// in each folder the run writes in (and in the temporary folder), listed
// where a signal handler can read them and held open, so that they go
// wherever they or their folders were moved. Private to base/files.
#pragma once
#include <string>

// The name every such folder starts with: what a run killed outright leaves
// says what it is.
inline constexpr const char* kRunFolderPrefix = ".kestrova-unfinished-";

// The run's folder inside `folder` (by any spelling; the path returned is
// resolved), made the first time it is asked for under a name no other
// folder has; `folder` itself when it is a run folder. Empty with errno set
// when it cannot be made, or EPERM once the folders were removed.
// Thread-safe.
std::string runFolderIn(const std::string& folder);

// `folder`, which the run made to hold a run folder, is removed after the run
// folders when nothing else is in it, and only while that name still leads
// to the folder the run made.
void removeWhenEmpty(const std::string& folder);

// Whether `path` lies directly in a run folder. Thread-safe.
bool inRunFolder(const std::string& path);

// Makes every run folder unreachable by its name at once (a writer that
// still holds a name finds no folder), then removes it with everything in
// it, however deep, even with no descriptor left to the process; no folder
// is made after. Bounded: it waits for no other thread. Safe from a signal
// handler (no lock, no allocation).
void removeRunFolders() noexcept;

// After removeRunFolders, outside a run (a test, a tool): folders may be
// made again. Never while a run goes on.
void reopenRunFolders();
