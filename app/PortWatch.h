#pragma once
// Runs a callback on the UI thread when a tty device comes or goes: the event
// loop watches the monitor's descriptor, so nothing polls and nothing blocks.

#include <QObject>

#include <functional>

class CPortWatch : public QObject {
 public:
  // fd becomes readable when announcements wait (nothing is watched when it is
  // negative); takeEvents reads them all and says whether one concerned a port;
  // onChange then runs.
  CPortWatch(int fd, std::function<bool()> takeEvents, std::function<void()> onChange, QObject* parent = nullptr);
};
