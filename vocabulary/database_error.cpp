#include "vocabulary/database_error.h"
