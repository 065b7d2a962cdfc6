#pragma once
// The production record as the station keeps it: each board's row goes in as
// the board ends. A row the record cannot take (another program holds it
// locked, the disk is full, the file was moved away) is kept and tried again
// every few seconds while the run goes on, and once more for a while after
// the last board. What still cannot be written then goes to a row file beside
// the record, and the command names every port and board whose row is there.

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/RowFile.h"
#include "cli/StationOutput.h"

namespace record {
class RecordWriter;
}

namespace cli {

class RecordKeeper {
 public:
  // writer and output outlive the keeper.
  RecordKeeper(record::RecordWriter& writer, StationOutput& output);
  ~RecordKeeper();
  RecordKeeper(const RecordKeeper&) = delete;
  RecordKeeper& operator=(const RecordKeeper&) = delete;

  // Any thread: the row of a board that ended. Written (the record took it)
  // or Pending (kept; the output has been told why).
  RowState Keep(const EventSource& from, const record::BoardRow& row);

  // The station's thread, after the last board: keeps trying the pending rows
  // for up to graceMs (a readable stopFd cuts the wait short), then puts the
  // rest in a row file. Returns how many rows are not in the record.
  int Finish(int graceMs, int stopFd);

 private:
  void RetryLoop();
  // Tries every pending row once; with m_mutex not held.
  void RetryPending();
  void Settle(const KeptRow& kept, RowState state, const QString& file);

  record::RecordWriter& m_writer;
  StationOutput& m_output;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<KeptRow> m_pending;  // guarded by m_mutex
  std::vector<KeptRow> m_written;  // guarded by m_mutex: lost with the file if it is deleted
  bool m_stopping = false;         // guarded by m_mutex
  bool m_hurry = false;            // guarded by m_mutex: the run is over, try without pause
  int m_settledFd = -1;  // eventfd: a pass over the pending rows ended
  std::thread m_retry;
};

// How long the command keeps trying pending rows after the last board:
// MORVEX_RECORD_GRACE_S seconds when set (for tests), else a minute.
int RecordGraceMs();

}  // namespace cli
