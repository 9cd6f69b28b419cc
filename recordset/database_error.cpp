#include "recordset/database_error.h"
