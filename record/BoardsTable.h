#pragma once
// The mapping between a BoardRow and a row of the boards table of the current
// record layout (Schema.cpp).

#include <string>

#include "record/BoardRow.h"
#include "record/Sqlite.h"

namespace record {

extern const char* const kInsertBoardSql;
// Every row, oldest start first, from a record of that layout (Schema.h).
std::string SelectBoardsSql(int layout);

// Binds row to the parameters of kInsertBoardSql.
void BindBoard(SqliteStatement& insert, const BoardRow& row);
// The current row of a SelectBoardsSql query.
BoardRow ReadBoard(const SqliteStatement& select);

}  // namespace record
