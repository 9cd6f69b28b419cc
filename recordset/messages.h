// The record-set framework's message table. Every failure the framework
// raises with a text carries one of these, formatted with platform::Format()
// (%s text, %d decimal). Keep the texts exactly as they are: users see them
// in the error box and scripts match on them.
//
// A caller that breaks a contract (an index past the end of a list) gets
// platform::InternalError instead, with a text of its own
// (platform/exception.h).
#ifndef RECORDSET_MESSAGES_H_
#define RECORDSET_MESSAGES_H_

// ---- The data set's state
inline constexpr char kMsgDataSetOpen[] = "Cannot perform this operation on an open dataset";
inline constexpr char kMsgDataSetClosed[] = "Cannot perform this operation on a closed dataset";
inline constexpr char kMsgDataSetEmpty[] = "Cannot perform this operation on an empty dataset";
inline constexpr char kMsgDataSetReadOnly[] = "Cannot modify a read-only dataset";
inline constexpr char kMsgNotEditing[] = "Dataset not in edit or insert mode";
inline constexpr char kMsgCircularDataLink[] = "Circular datalinks are not allowed";

// ---- Records and bookmarks
// Resync asked for the active record exactly, and it is gone.
inline constexpr char kMsgRecordNotFound[] = "Record not found";
inline constexpr char kMsgInvalidBookmark[] = "Invalid bookmark";

// ---- Fields and their definitions (%s is the field's name or display label)
inline constexpr char kMsgFieldNotFound[] = "Field '%s' not found";
inline constexpr char kMsgDuplicateFieldName[] = "Duplicate field name '%s'";
inline constexpr char kMsgFieldRequired[] = "Field '%s' must have a value";
inline constexpr char kMsgFieldReadOnly[] = "Field '%s' cannot be modified";
inline constexpr char kMsgFieldHasNoDataSet[] = "Field '%s' has no dataset";
inline constexpr char kMsgUnknownFieldType[] = "Field '%s' is of an unknown type";
// A persistent field against the definition of its column: the field,
// then what the definition says, then what the field is.
inline constexpr char kMsgFieldTypeMismatch[] =
    "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr char kMsgFieldSizeMismatch[] =
    "Size mismatch for field '%s', expecting: %d actual: %d";
// Reading or writing a field as a type it has no conversion for ("Integer").
inline constexpr char kMsgFieldAccess[] = "Cannot access field '%s' as type %s";

// ---- Values a field refuses
// The value, the field, then the lowest and highest value it holds, all as
// texts in the system's number format.
inline constexpr char kMsgFieldRange[] =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr char kMsgInvalidBoolean[] = "'%s' is not a valid boolean value for field '%s'";
// Texts that do not read as a value (raised as platform::EConvertError).
inline constexpr char kMsgInvalidInteger[] = "'%s' is not a valid integer value";
inline constexpr char kMsgInvalidDateTime[] = "'%s' is not a valid date and time";

#endif  // RECORDSET_MESSAGES_H_
