// The table file's set of open indexes: the production index opened with
// the table, index files and tags opened or created later, and the names
// they are found by. The index files themselves come from the factory
// that the index module registers.
#include "dbf/dbf_file.h"

#include <algorithm>

#include "platform/file.h"

namespace {

using namespace table_format;

TableIndexFactory& FactorySlot() {
  static TableIndexFactory factory;
  return factory;
}

}  // namespace

bool TDbfFile::EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && UpperName(a) == UpperName(b);
}

void SetTableIndexFactory(TableIndexFactory factory) { FactorySlot() = std::move(factory); }
const TableIndexFactory& GetTableIndexFactory() { return FactorySlot(); }

void TDbfFile::OpenProductionIndex() {
  std::string mdx_name = ChangeExtension(FileName(), ".mdx");
  if (!platform::FileExists(mdx_name)) {
    bool go_on = on_index_missing_ ? on_index_missing_() : true;
    if (go_on) {
      Header()[kMdxFlagOffset] = 0;
    } else {
      open_aborted_ = true;
    }
    return;
  }
  const TableIndexFactory& factory = GetTableIndexFactory();
  if (!factory) return;  // no index support linked in: the table works without it
  std::unique_ptr<TableIndex> index = factory(*this, mdx_name);
  index->SetMode(Mode());
  index->SetAutoCreate(false);
  index->OpenIndexFile();
  if (index->IgnoreIndex()) return;
  production_index_ = index.get();
  for (const std::string& tag : index->TagNames()) index_names_.push_back({tag, index.get()});
  index_files_.push_back(std::move(index));
}

// ---- Indexes ---------------------------------------------------------

TableIndex* TDbfFile::GetIndexByName(const std::string& name) const {
  for (const IndexName& entry : index_names_) {
    if (EqualsIgnoreCase(entry.name, name)) return entry.index;
  }
  return nullptr;
}

void TDbfFile::DropIndex(TableIndex* index) {
  index_names_.erase(std::remove_if(index_names_.begin(), index_names_.end(),
                                    [&](const IndexName& e) { return e.index == index; }),
                     index_names_.end());
  index_files_.erase(std::remove_if(index_files_.begin(), index_files_.end(),
                                    [&](const std::unique_ptr<TableIndex>& f) {
                                      return f.get() == index;
                                    }),
                     index_files_.end());
}

void TDbfFile::OpenIndex(const std::string& name, const std::string& expression,
                         TIndexOptions options, bool create) {
  TableIndex* index = GetIndexByName(name);
  if (index != nullptr && index == production_index_ && create) {
    index->DeleteTag(name);
    index_names_.erase(std::remove_if(index_names_.begin(), index_names_.end(),
                                      [&](const IndexName& e) {
                                        return e.index == index && EqualsIgnoreCase(e.name, name);
                                      }),
                       index_names_.end());
    index = nullptr;
  }
  TableIndex* opened_here = nullptr;
  if (index == nullptr && !name.empty()) {
    std::string file_name;
    if (HasExtension(name)) {
      file_name = ResolveFilePath(FileName().substr(0, FileName().find_last_of("/\\") + 1), name);
    } else if (production_index_ != nullptr) {
      index = production_index_;
    } else {
      file_name = ChangeExtension(FileName(), ".mdx");
    }
    if (index == nullptr) {
      const TableIndexFactory& factory = GetTableIndexFactory();
      if (!factory) return;
      std::unique_ptr<TableIndex> file = factory(*this, file_name);
      TFileAccessMode mode = amReadOnly;
      switch (Mode()) {
        case amMemoryCreate:
        case amMemoryOpen:
          mode = amMemoryCreate;
          break;
        case amExclusiveCreate:
        case amExclusiveOpen:
          mode = amExclusiveOpen;
          break;
        case amSharedCreate:
        case amSharedOpen:
          mode = amSharedOpen;
          break;
        default:
          mode = amReadOnly;
          break;
      }
      file->SetMode(mode);
      file->SetAutoCreate(create || !expression.empty());
      file->OpenIndexFile();
      if (file->IgnoreIndex()) return;
      if (file->Created() && expression.empty()) return;
      create = file->Created();
      index = file.get();
      opened_here = index;
      if (!HasExtension(name)) production_index_ = index;
      index_files_.push_back(std::move(file));
    }
    index_names_.push_back({name, index});
  }
  if (index == nullptr) return;
  if (!create && index == production_index_) create = index->FindTag(name) < 0;
  if (!create) return;

  bool went_exclusive = false;
  if (IsSharedMode(Mode())) {
    TryExclusive();
    went_exclusive = ModeBeforeExclusive() != amNone;
  }
  try {
    index->CreateTag(UpperName(expression), name, options);
    RebuildIndexTag(index, name);
    if (Mode() == amReadOnly) {
      index->CloseIndexFile();
      index->SetMode(amReadOnly);
      index->OpenIndexFile();
    }
    Header()[kMdxFlagOffset] = 1;
    WriteHeader();
  } catch (...) {
    try {
      index->DeleteTag(name);
    } catch (...) {
    }
    index_names_.erase(std::remove_if(index_names_.begin(), index_names_.end(),
                                      [&](const IndexName& e) {
                                        return e.index == index && EqualsIgnoreCase(e.name, name);
                                      }),
                       index_names_.end());
    if (opened_here != nullptr) {
      opened_here->CloseIndexFile();
      opened_here->DeleteFile();
      if (production_index_ == opened_here) production_index_ = nullptr;
      DropIndex(opened_here);
    }
  }
  if (went_exclusive) EndExclusive();
}

void TDbfFile::RebuildIndexTag(TableIndex* index_file, const std::string& tag_name) {
  IndexUpdateMode saved_mode = index_file->UpdateMode();
  std::string saved_tag = index_file->SelectedTagName();
  if (tag_name.empty()) {
    index_file->SelectTagByName("");
    index_file->ClearIndex();
    index_file->SetUpdateMode(IndexUpdateMode::kAllTags);
  } else {
    index_file->SelectTagByName(tag_name);
    index_file->ClearTag();
    index_file->SetUpdateMode(IndexUpdateMode::kSelectedTag);
  }
  const int32_t count = GetRecordCount();
  for (int32_t n = 1; n <= count; ++n) {
    ReadRecord(n, prev_buffer_.data());
    index_file->InsertKeys(n, prev_buffer_.data());
  }
  index_file->Flush();
  index_file->SetUpdateMode(saved_mode);
  index_file->SelectTagByName(saved_tag);
}