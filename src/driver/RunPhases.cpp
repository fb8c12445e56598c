// RunPhases.cpp: the init and done phases, the pool's worker threads and the
// end of a run.
#include "driver/RunPhases.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "algo/Algo.h"
#include "base/process/InterruptHandler.h"
#include "base/timing/ProfileTimer.h"
#include "base/files/RunFiles.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/TimerScope.h"
#include "base/text/UrlText.h"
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

void quitRun(int status, const char* message) {
  // The first one (a failure here, a stop signal, or the commit) ends the
  // process.
  claimRunEndOrWait(RunEnd::kFailure);
  // Catalogue messages end in a newline of their own; one line either way.
  // A part of an output is named as the output the user gave.
  const std::string text = maskUrlSecrets(runFiles().withOutputNames(message));
  std::fprintf(stderr, !text.empty() && text.back() == '\n' ? "%s" : "%s\n", text.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  // The run's folders go whole: a thread still writing finds none. No exit
  // handler runs (one may wait on a lock a working thread holds).
  endRunEarly();
  ::_exit(status & 0xff);
}

void quitOnFailure(const std::exception& e) { quitRun(-1, e.what()); }

void quitOnThreadStartFailure(const std::system_error& e, int threadCount) {
  const std::string message = "Cannot start the threads for thread count " +
                              std::to_string(threadCount) + ": " + e.code().message();
  quitRun(1, message.c_str());
}

// An algorithm's init that finds its inputs or options unusable (an
// invalid-argument error) ends the run as a bad command line does, with
// status 1; any other failure is a failed task.
static void initOrQuit(Algo* algo) {
  try {
    algo->init();
  } catch (const std::invalid_argument& e) {
    quitRun(1, e.what());
  } catch (const std::exception& e) {
    quitOnFailure(e);
  }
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
      initOrQuit(algo.get());
  } else {
    workersRunning = 1;
    thread_coop* pool = run.pool.get();
    try {
      for (int i = 0; i < run.options.threadCount; ++i)
        pool->startWorker([pool] {
          while (workersRunning > 0)
            pool->run(1000);
        });
    } catch (const std::system_error& e) {
      quitOnThreadStartFailure(e, run.options.threadCount);
    }
    initQualCalTables(run, false);
    std::vector<std::future<void>> futures;
    for (auto& algo : run.algos)
      futures.push_back(pool->submit([a = algo.get()] { initOrQuit(a); }));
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
    // A worker leaves its start function when its current run(1000) returns;
    // ending the timed waits makes that happen now rather than up to a second
    // later.
    workersRunning = 0;
    pool->stopWaiting();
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
  // Every algorithm closed its outputs whole: now they replace what was
  // there, unless a failure or a stop ended the run first.
  claimRunEndOrWait(RunEnd::kCommit);
  const bool committed = runFiles().commit();
  const int status = committed ? Algo::deferredExitStatus() : 1;
  // A stop that came meanwhile waited for the outputs: honoured now, saying
  // that they are in place, with the status the run has.
  honourStopAfterCommit(committed, status);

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
  return status;
}
