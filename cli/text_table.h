// A plain text table for the terminal: a header row, a rule, and columns as
// wide as their widest cell.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qym::cli {

class TextTable {
 public:
  enum class Align { Left, Right };

  explicit TextTable(std::vector<std::string> header);
  // Right-aligns column `column` (numbers read better that way).
  void alignRight(std::size_t column);
  void addRow(std::vector<std::string> cells);
  bool empty() const { return rows_.empty(); }
  void print(std::ostream& out, int indent = 0) const;

 private:
  std::vector<std::string> header_;
  std::vector<Align> align_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace qym::cli
