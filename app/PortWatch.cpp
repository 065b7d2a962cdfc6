/*
 * Watches a descriptor through the event loop and runs the change callback only when draining the
 * waiting events reports a port change.
 */
#include "app/PortWatch.h"

#include <QSocketNotifier>

#include <utility>

CPortWatch::CPortWatch(int fd, std::function<bool()> takeEvents, std::function<void()> onChange, QObject* parent)
    : QObject(parent) {
  if (fd < 0) return;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this,
          [take = std::move(takeEvents), change = std::move(onChange)] {
            if (take()) change();
          });
}
