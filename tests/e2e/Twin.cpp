#include "tests/e2e/Twin.h"

#include <QDeadlineTimer>

Twin::Twin(const QString& dir, const QStringList& args) : m_link(dir + QStringLiteral("/board")) {
  m_process.setProcessChannelMode(QProcess::MergedChannels);
  m_process.start(QStringLiteral(MORVEX_BOARD),
                  QStringList{QStringLiteral("--link"), m_link, QStringLiteral("--boards"), QStringLiteral("0")} + args);
  const QDeadlineTimer deadline(10000);
  while (!m_ready && !deadline.hasExpired() &&
         m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    while (m_process.canReadLine()) {
      const QString line = QString::fromUtf8(m_process.readLine());
      m_output += line;
      if (line.startsWith(QStringLiteral("ready"))) m_ready = true;
    }
  }
}

Twin::~Twin() { Stop(); }

int Twin::Stop() {
  if (m_process.state() != QProcess::NotRunning) {
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
      m_process.kill();
      m_process.waitForFinished(5000);
    }
  }
  Output();
  return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString Twin::Output() {
  m_output += QString::fromUtf8(m_process.readAll());
  return m_output;
}
