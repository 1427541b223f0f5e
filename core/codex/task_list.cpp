/*
 * Turns the CSV text of the Windows task list into one entry per Codex or ChatGPT process.
 * parseCsv splits the text into records of fields. parseTaskList then checks that each record has
 * as many fields as the first before it picks rows by image name. Malformed CSV stops with an
 * error of kind invalid that names the text line where the problem was found.
 */
#include "core/codex/task_list.h"

#include <fmt/format.h>

#include "core/base/text.h"

namespace core {

namespace {

using Record = std::vector<std::string>;

Error csvError(int line, std::string_view why) {
  return Error(fmt::format("task list line {}: {}", line, why), ErrorKind::invalid);
}

// Comma-separated fields, double quotes around a field that holds commas, quotes or line
// feeds, a quote inside written twice; CRLF or LF ends a record; blank lines are skipped.
Result<std::vector<Record>> parseCsv(std::string_view s) {
  std::vector<Record> records;
  Record record;
  std::string field;
  int line = 1;
  std::size_t i = 0;
  // Closes the current record. The last field is pushed even when empty, so "a,b," gives three
  // fields. A record of one empty field is a blank line and is dropped.
  const auto endRecord = [&] {
    record.push_back(std::move(field));
    field.clear();
    const bool blank = record.size() == 1 && record[0].empty();
    if (!blank) records.push_back(std::move(record));
    record.clear();
  };
  while (i < s.size()) {
    if (s[i] == '"' && field.empty()) {
      // A quoted field runs to the quote that is not doubled.
      const int opened = line;
      for (++i;; ++i) {
        // An unclosed quote is reported at the line where the field opened, not where the text ran
        // out.
        if (i >= s.size()) return unexpected(csvError(opened, "quoted field not closed"));
        if (s[i] == '\n') ++line;
        if (s[i] != '"') {
          field.push_back(s[i]);
        } else if (i + 1 < s.size() && s[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          ++i;
          break;
        }
      }
      // After the closing quote only a comma, LF or CRLF may follow, so "a"b fails here.
      if (i < s.size() && s[i] != ',' && s[i] != '\n' &&
          !(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) {
        return unexpected(csvError(line, "text after a closing quote"));
      }
      continue;
    }
    const char c = s[i++];
    if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
    } else if (c == '\n' || (c == '\r' && i < s.size() && s[i] == '\n')) {
      // A lone CR not followed by LF falls to the last branch and stays in the field as text; CRLF
      // consumes both characters.
      if (c == '\r') ++i;
      endRecord();
      ++line;
    } else if (c == '"') {
      return unexpected(csvError(line, "quote inside an unquoted field"));
    } else {
      field.push_back(c);
    }
  }
  // Keeps the last record when the text does not end in a line break.
  if (!field.empty() || !record.empty()) endRecord();
  return records;
}

}  // namespace

Result<std::vector<std::string>> parseTaskList(std::string_view csv) {
  auto records = parseCsv(csv);
  if (!records) return unexpected(records.error());
  std::vector<std::string> found;
  for (std::size_t r = 0; r < records->size(); ++r) {
    const Record& rec = (*records)[r];
    // Blank lines were dropped, so r + 1 counts records, not text lines.
    if (rec.size() != records->front().size()) {
      return unexpected(Error(fmt::format("task list record {}: {} fields, the first has {}", r + 1,
                                          rec.size(), records->front().size()),
                              ErrorKind::invalid));
    }
    // A record of fewer than two fields has no process id and is skipped.
    if (rec.size() < 2) continue;
    if (text::equalFold(rec[0], "codex.exe") || text::equalFold(rec[0], "ChatGPT.exe")) {
      found.push_back(rec[0] + " (pid " + rec[1] + ")");
    }
  }
  return found;
}

}  // namespace core
