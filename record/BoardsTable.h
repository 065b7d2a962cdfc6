#pragma once
// The mapping between a BoardRow and a row of the boards table of the current
// record layout (Schema.cpp).

#include "record/BoardRow.h"
#include "record/Sqlite.h"

namespace record {

extern const char* const kInsertBoardSql;
extern const char* const kSelectBoardsSql;  // every row, oldest start first

// Binds row to the parameters of kInsertBoardSql.
void BindBoard(SqliteStatement& insert, const BoardRow& row);
// The current row of a kSelectBoardsSql query.
BoardRow ReadBoard(const SqliteStatement& select);

}  // namespace record
