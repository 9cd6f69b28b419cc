// Reads a table with the npm package dbffile and prints what it read as one
// JSON object: {"records": [{"_deleted": false, "NAME": ..., ...}, ...]} in
// file order, or {"error": "..."} when dbffile refuses the table.
//
//   node dbffile_read.js NODE_MODULES TABLE ENCODING [strict|loose]
//
// In loose mode dbffile leaves out the fields it cannot read (general
// fields) instead of refusing the table.
// Dates come as "YYYY-MM-DD", date-times as "YYYY-MM-DDTHH:MM:SS", binary
// values as text of their bytes (latin1); a number dbffile cannot parse is
// NaN, which JSON shows as null.
'use strict';

const [modules, table, encoding, mode] = process.argv.slice(2);
const { DBFFile, DELETED } = require(require('path').join(modules, 'dbffile'));

function plain(type, value) {
  if (value instanceof Date) {
    const iso = value.toISOString();
    return type === 'D' ? iso.slice(0, 10) : iso.slice(0, 19);
  }
  if (Buffer.isBuffer(value)) return value.toString('latin1');
  return value;
}

(async () => {
  const dbf = await DBFFile.open(table, {
    encoding,
    includeDeletedRecords: true,
    readMode: mode === 'loose' ? 'loose' : 'strict',
  });
  const types = Object.fromEntries(dbf.fields.map((f) => [f.name, f.type]));
  const records = (await dbf.readRecords(dbf.recordCount)).map((r) => {
    const out = { _deleted: Boolean(r[DELETED]) };
    for (const [name, value] of Object.entries(r)) out[name] = plain(types[name], value);
    return out;
  });
  process.stdout.write(JSON.stringify({ records }) + '\n');
})().catch((e) => {
  process.stdout.write(JSON.stringify({ error: String(e && e.message ? e.message : e) }) + '\n');
});
