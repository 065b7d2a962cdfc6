#pragma once
// Rows that could not go into the production record, kept in a text file
// beside it: one JSON object per line, the fields of a result event plus the
// port, host and board. morvex-cli --report reads such a file as it reads a
// record.

#include <QString>

#include <vector>

#include "record/BoardRow.h"

namespace cli {

struct KeptRow {
  QString port;
  int board = 1;
  record::BoardRow row;
};

// A new file name beside recordPath for this program's rows.
QString RowFileBeside(const QString& recordPath);

// Writes rows to path (created anew); empty on success, else the reason.
QString WriteRowFile(const QString& path, const std::vector<KeptRow>& rows);

// The rows of a row file. Empty error when the whole file was read.
struct RowFileContents {
  std::vector<record::BoardRow> rows;
  QString error;
};
RowFileContents ReadRowFile(const QString& path);

// Whether the file at path starts like a row file (a '{'), not like a record.
bool LooksLikeRowFile(const QString& path);

// One row as its line in a row file, without the line end.
QByteArray RowLine(const KeptRow& kept);

}  // namespace cli
