/*
 * Maps BoardRow to and from the boards table. BindBoard fills the 21 insert parameters in column
 * order, and ReadBoard reads the select's 19 columns by position. Each image takes three
 * consecutive slots, and all three are NULL when the image is absent. Times are written both as
 * ISO text and as Unix milliseconds. Any change to a column list must shift these indexes with it.
 */
#include "record/BoardsTable.h"

#include "record/UtcTime.h"

namespace record {

// The column order here is the parameter and column numbering below.
const char* const kInsertBoardSql =
    "INSERT INTO boards (start_utc, end_utc, start_ms, end_ms, host, port, device, mode,"
    " main_name, main_size, main_checksum, ogm_name, ogm_size, ogm_checksum, result,"
    " loader_s, erase_s, transfer_s, checksum_s, total_s, verified)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)";

// Layout 1 records have no verified column, so NULL stands in its place and keeps it at index 18
// for ReadBoard; id orders boards with equal start times.
std::string SelectBoardsSql(int layout) {
  return std::string("SELECT start_ms, end_ms, host, port, device, mode,"
                     " main_name, main_size, main_checksum, ogm_name, ogm_size, ogm_checksum, result,"
                     " loader_s, erase_s, transfer_s, checksum_s, total_s, ") +
         (layout >= 2 ? "verified" : "NULL") + " FROM boards ORDER BY start_ms, id";
}

namespace {

void BindImage(SqliteStatement& insert, int first, const std::optional<ImageRecord>& image) {
  if (!image) {
    for (int i = 0; i < 3; ++i) insert.BindNull(first + i);
    return;
  }
  insert.Bind(first, image->name);
  insert.Bind(first + 1, image->size);
  // The checksum is widened to 64 bits so a value with its top bit set is stored as a positive
  // number; ReadImage narrows it back.
  insert.Bind(first + 2, static_cast<int64_t>(image->checksum));
}

std::optional<ImageRecord> ReadImage(const SqliteStatement& select, int first) {
  // A NULL name marks the image absent, and its size and checksum columns are then not read.
  if (select.IsNull(first)) return std::nullopt;
  return ImageRecord{select.Text(first), select.Int(first + 1), static_cast<uint32_t>(select.Int(first + 2))};
}

}  // namespace

void BindBoard(SqliteStatement& insert, const BoardRow& row) {
  insert.Bind(1, IsoUtc(row.start));
  insert.Bind(2, IsoUtc(row.end));
  insert.Bind(3, UnixMs(row.start));
  insert.Bind(4, UnixMs(row.end));
  insert.Bind(5, row.host);
  insert.Bind(6, row.port);
  insert.Bind(7, row.device);
  insert.Bind(8, row.mode);
  BindImage(insert, 9, row.main);
  BindImage(insert, 12, row.ogm);
  insert.Bind(15, row.result);
  insert.Bind(16, row.loaderSeconds);
  insert.Bind(17, row.eraseSeconds);
  insert.Bind(18, row.transferSeconds);
  insert.Bind(19, row.checksumSeconds);
  insert.Bind(20, row.totalSeconds);
  insert.Bind(21, int64_t{row.verified ? 1 : 0});
}

BoardRow ReadBoard(const SqliteStatement& select) {
  BoardRow row;
  // Only the millisecond columns are read back; the ISO text columns written by BindBoard are not
  // used here.
  row.start = FromUnixMs(select.Int(0));
  row.end = FromUnixMs(select.Int(1));
  row.host = select.Text(2);
  row.port = select.Text(3);
  row.device = select.Text(4);
  row.mode = select.Text(5);
  row.main = ReadImage(select, 6);
  row.ogm = ReadImage(select, 9);
  row.result = select.Text(12);
  row.loaderSeconds = select.Real(13);
  row.eraseSeconds = select.Real(14);
  row.transferSeconds = select.Real(15);
  row.checksumSeconds = select.Real(16);
  row.totalSeconds = select.Real(17);
  // Rows of layout 1 never said; they keep the meaning reports always gave them.
  row.verified = select.IsNull(18) ? row.Ok() : select.Int(18) != 0;
  return row;
}

}  // namespace record
