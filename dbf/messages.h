// The engine's message table. Every failure the engine raises carries one of
// these texts, formatted with platform::Format() (%s text, %d decimal, %x hex).
// Keep the texts exactly as they are: users and scripts match on them.
#ifndef DBF_MESSAGES_H_
#define DBF_MESSAGES_H_

inline constexpr char MsgFileNotFound[] = "Open: file not found: \"%s\".";
// Something other than a file stands where a file was to be opened; %s is
// what it is ("a folder", "a named pipe (FIFO)", "a character device").
inline constexpr char MsgNotAFile[] = "Open: \"%s\" is %s, not a file.";
inline constexpr char MsgRecordLocked[] = "Record locked.";
inline constexpr char MsgWriteError[] = "Error while writing occurred. (Disk full?)";
inline constexpr char MsgWriteIndexError[] =
    "Error while writing occurred; indexes probably corrupted. (Disk full?)";
inline constexpr char MsgKeyViolation[] =
    "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'.";
// A table whose header the engine cannot read: the file's full name, then
// what is wrong with it ("field 2 (QTY) has an unknown type 'Q'").
inline constexpr char MsgInvalidDbfFile[] = "Invalid DBF file. \"%s\": %s.";
inline constexpr char MsgInvalidFieldCount[] =
    "Invalid field count: %d (must be between 1 and 4095).";
inline constexpr char MsgCannotCreateField[] =
    "Cannot create field \"%s\", VCL field type %x not supported by DBF.";
inline constexpr char MsgIndexUnknownField[] = "Index based on unknown field \"%s\".";
inline constexpr char MsgIndexInvalidFieldType[] =
    "Field \"%s\" is an invalid field type to base index on.";
inline constexpr char MsgIndexResultTooLong[] =
    "Index result for \"%s\" too long, >100 characters (%d).";
inline constexpr char MsgInvalidIndexType[] = "Invalid index type: can only be string or float.";
inline constexpr char MsgTooManyIndexes[] = "Can not create index: too many indexes in file.";
inline constexpr char MsgIndexNotExist[] = "Index \"%s\" does not exist.";
inline constexpr char MsgNeedExclusive[] = "Exclusive access is required for this operation.";
// An index file whose bytes contradict themselves (written by a faulty
// program, or damaged since): the file's name, then what is wrong.
inline constexpr char MsgIndexDamaged[] = "Index file \"%s\" is damaged: %s.";
// A memo that cannot be stored.
inline constexpr char MsgMemoFileMissing[] =
    "Memo file \"%s\" is missing: the memo cannot be stored.";
inline constexpr char MsgInvalidMemoBlockSize[] =
    "Invalid block size %d in memo file \"%s\": the memo cannot be stored.";
// A memo that cannot be read: the file's full name, the block number, and
// the limit (MaxMemoSize) or what is wrong.
inline constexpr char MsgMemoTooLarge[] =
    "Memo too large in \"%s\" at block %d: more than %d bytes, the most one memo may read.";
inline constexpr char MsgMemoDamaged[] = "Damaged memo in \"%s\" at block %d: %s.";
// A field or record the table's descriptors cannot express.
inline constexpr char MsgFieldSizeTooLarge[] =
    "Cannot create field \"%s\": size %d does not fit this table level (at most 255).";
// A field type the table's level does not define: the field's name, the
// type letter in quotes, the level's number and name.
inline constexpr char MsgFieldTypeNotInLevel[] =
    "Cannot create field \"%s\": type %s is not defined at level %d (%s).";
inline constexpr char MsgRecordTooLarge[] =
    "Cannot create table: record size %d is larger than 65535 bytes.";

#endif  // DBF_MESSAGES_H_
