// The code page file beside a table: NAME.cpg next to NAME.dbf, one line
// naming the code page of the table's texts. GDAL, QGIS and ArcGIS write it
// for the tables they make with language-driver byte 0:
//
//   CP1251      1251      UTF-8      ISO-8859-1      ANSI 1252      88591
//
// A table whose language-driver byte is 0 takes its code page from there;
// a language-driver byte other than 0 has the say, and the file is not read.
#ifndef DBF_CODE_PAGE_FILE_H_
#define DBF_CODE_PAGE_FILE_H_

#include <string>
#include <string_view>

// The code page `text` (the file's contents) names, or 0 when it names none
// that text can be converted in here. Letter case, blanks, a UTF-8
// byte-order mark and the line end do not matter. Understood: a number
// ("1251"), one after CP, WINDOWS-, WIN, ANSI, IBM or OEM ("CP1251",
// "ANSI 1252", "IBM866"); UTF-8 (65001); ISO-8859-N and its short forms
// ISO8859-N, 8859-N and 8859N (28590 + N); LATIN1 (28591).
int CodePageOfCodePageText(std::string_view text);

// The code page file of `table_file` ("songs.cpg" or "songs.CPG" beside
// "songs.dbf"), or "" when there is none.
std::string CodePageFileOf(const std::string& table_file);

// The code page the file at `path` names (CodePageOfCodePageText of its
// first 256 bytes); 0 when it cannot be read or names none.
int ReadCodePageFile(const std::string& path);

#endif  // DBF_CODE_PAGE_FILE_H_
