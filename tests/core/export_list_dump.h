// The export list as plain lines, through the C preprocessor, for check_export_counts.cmake.
#define QOR_EXPORT_WIN(api, args, table, floor) QOR_EXPORT win api args table
#define QOR_EXPORT_TABLE_ONLY(api, args, floor) QOR_EXPORT table_only api args
#define QOR_EXPORT_MISSING(index, name) QOR_EXPORT missing index name
#include "core/export_list.h"
