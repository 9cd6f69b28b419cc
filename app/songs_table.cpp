#include "app/songs_table.h"

namespace app {

void CreateSongsTable(const std::string& dbf_path) {
  CreateTableFile(dbf_path, tfDBase4, kSongsFields);
}

}  // namespace app
