// Readers of the self-energy tables: one point per line,
//   frequency   Re Sigma   Im Sigma   [ignored columns...]
// Lines shorter than two characters are skipped (so the lone '\r' of a CR LF
// blank line is harmless); every other line gives exactly one entry, so the
// frequency and value readers of one file always return equal lengths.
// A missing file gives an empty result without a message.
#pragma once

#include <string>

#include "types.h"

namespace reading {

// A self-energy table read strictly, for a run: every data line must begin
// with three plain decimal numbers (a Fortran "D" exponent is taken as "E"),
// finite as doubles. Lines shorter than two characters, lines of blanks and
// lines whose first non-blank character is '#' are skipped; columns after
// the third are ignored. On failure `error` is one line naming the file and,
// for a bad line, its line number and its text (cut when long), and the
// columns are empty.
struct Table {
    d_vector freqs;
    cd_vector values;
    std::string error;
};
Table read_table_checked(const std::string& file_name);

// The readers of the documented interface, kept though the run reads its
// table with read_table_checked.
// Column 1 of "Region1_SelfEnRA.dat".
d_vector read_real_freq();
// Column 2 + i * column 3 of "Region1_SelfEnRA.dat".
cd_vector read_Self_real();
// Column 2 + i * column 3 of "Region1_SelfEn.dat".
cd_vector read_Self_up();

}  // namespace reading
