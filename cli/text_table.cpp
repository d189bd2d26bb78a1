/*
 * Collects rows of text and lays them out only when print is called, since a column's width
 * depends on its longest cell. print measures the header and rows first, then writes the header, a
 * rule of dashes and the rows through one shared routine.
 */
#include "cli/text_table.h"

#include <algorithm>
#include <ostream>

namespace qym::cli {

TextTable::TextTable(std::vector<std::string> header)
    : header_(std::move(header)), align_(header_.size(), Align::Left) {}

void TextTable::alignRight(std::size_t column) {
  if (column < align_.size()) align_[column] = Align::Right;
}

void TextTable::addRow(std::vector<std::string> cells) {
  // Short rows gain empty cells and long ones are cut, so print can index widths and align_ with
  // any cell's column.
  cells.resize(header_.size());
  rows_.push_back(std::move(cells));
}

void TextTable::print(std::ostream& out, int indent) const {
  std::vector<std::size_t> widths(header_.size());
  for (std::size_t c = 0; c < header_.size(); ++c) widths[c] = header_[c].size();
  for (const auto& row : rows_) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  const std::string margin(static_cast<std::size_t>(std::max(indent, 0)), ' ');
  auto printRow = [&](const std::vector<std::string>& row) {
    std::string line = margin;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Cannot underflow, as widths[c] is the longest cell of the column. With widths 4 and 3 and
      // the second column right-aligned, "a" and "10" give "a", six spaces, "10".
      const std::string pad(widths[c] - row[c].size(), ' ');
      if (c > 0) line += "  ";
      line += align_[c] == Align::Right ? pad + row[c] : row[c] + pad;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  };
  printRow(header_);
  std::string rule = margin;
  for (std::size_t c = 0; c < widths.size(); ++c) {
    if (c > 0) rule += "  ";
    rule += std::string(widths[c], '-');
  }
  out << rule << '\n';
  for (const auto& row : rows_) printRow(row);
}

}  // namespace qym::cli
