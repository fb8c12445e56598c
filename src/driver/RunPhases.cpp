// RunPhases.cpp: the init and done phases, the pool's worker threads and the
// end of a run.
#include "driver/RunPhases.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <sstream>
#include <thread>

#include "base/ProfileTimer.h"
#include "base/ThreadCoop.h"
#include "base/TimerScope.h"
#include "driver/RunQualCal.h"
#include "driver/RunState.h"

RunState::RunState() = default;
RunState::~RunState() = default;

void printRunLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// Workers serve the pool while this is positive; written only by the main
// thread, before the workers start and after the last close task.
static std::atomic<int> workersRunning{0};

void quitOnFailure(const std::exception& e) {
  std::fprintf(stderr, "%s\n", e.what());
  std::quick_exit(-1);
}

static bool runsInline(const RunState& run) {
  return run.options.mode == kModePassthru && run.options.threadCount < 2;
}

// The main thread blocks on each future in turn without helping: the workers
// do all the work.
static void waitAll(std::vector<std::future<void>>& futures) {
  for (std::future<void>& f : futures)
    f.get();
  futures.clear();
}

void runInitPhase(RunState& run) {
  static ProfileTimer* timer = ProfileTimer::get("init");
  TimerScope scope(timer);
  if (runsInline(run)) {
    initQualCalTables(run, true);
    for (auto& algo : run.algos)
      runOrQuit([&] { algo->init(); });
  } else {
    workersRunning = 1;
    thread_coop* pool = run.pool.get();
    for (int i = 0; i < run.options.threadCount; ++i)
      pool->startWorker([pool] {
        while (workersRunning > 0)
          pool->run(1000);
      });
    initQualCalTables(run, false);
    std::vector<std::future<void>> futures;
    for (auto& algo : run.algos)
      futures.push_back(pool->submit([a = algo.get()] { runOrQuit([a] { a->init(); }); }));
    waitAll(futures);
  }
  scope.stop();
}

void runDonePhase(RunState& run) {
  static ProfileTimer* timer = ProfileTimer::get("done");
  TimerScope scope(timer);
  if (runsInline(run)) {
    for (auto& algo : run.algos)
      runOrQuit([&] { algo->close(); });
  } else {
    thread_coop* pool = run.pool.get();
    std::vector<std::future<void>> futures;
    for (auto& algo : run.algos)
      futures.push_back(pool->submit([a = algo.get()] { runOrQuit([a] { a->close(); }); }));
    waitAll(futures);
    // A worker leaves its start function when its current run(1000) returns,
    // so stopping takes up to about a second.
    workersRunning = 0;
    std::this_thread::yield();
    pool->release();
    pool->join();
  }
  scope.stop();
}

int finishRun(RunState& run) {
  for (auto& algo : run.algos) {
    algo->addProperties(run.properties);
    algo.reset();
  }
  run.algos.clear();
  // Only an empty directory goes: a file still in it means something was not
  // merged, and is left for the user to see.
  if (!run.options.tempDir.empty())
    ::rmdir(run.options.tempDir.c_str());

  for (const auto& [name, values] : run.properties) {
    std::string line = name + ":";
    for (const std::string& value : values)
      line += " " + value;
    printRunLog("%s\n", line.c_str());
  }
  std::ostringstream report;
  report << run.runLog;
  printProfileReport(report);
  run.runLog.clear();
  printRunLog("%s", report.str().c_str());
  return 0;
}
