/*
 * Opens an engine's line on a path with fixed settings, 115200 baud and 8 data bits, and runs
 * engine calls on a worker thread under a deadline.
 */
#include "tests/session/harness/EngineHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

bool OpenSessionLine(CDownloadSession& engine, const std::string& path) {
  engine.m_serial.SetPortPath(1, path);
  engine.m_nPort = 1;
  engine.m_nBaudRate = 115200;
  engine.m_nByteSize = 8;
  engine.m_nParity = 0;
  engine.m_nStopBits = 0;
  return engine.OpenPort(115200) == 1;
}

EngineHarness::EngineHarness(CDownloadSession::Parts parts)
    : m_engine(m_view, std::move(parts)) {}

int EngineHarness::RunOnWorker(const std::function<int()>& fn, int timeoutMs) {
  std::packaged_task<int()> task(fn);
  std::future<int> result = task.get_future();
  std::thread worker(std::move(task));
  // On timeout the stop flag is raised, and join then waits for the worker however long it takes.
  if (result.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
    ADD_FAILURE() << "the operation outlived " << timeoutMs << " ms; stopping it";
    m_engine.m_bStopRequest = 1;
  }
  worker.join();
  return result.get();
}
