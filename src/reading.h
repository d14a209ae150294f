// Readers of the self-energy tables: one point per line,
//   frequency   Re Sigma   Im Sigma   [ignored columns...]
// Lines shorter than two characters are skipped (so the lone '\r' of a CR LF
// blank line is harmless); every other line gives exactly one entry, so the
// frequency and value readers of one file always return equal lengths.
// A missing file gives an empty result without a message.
#pragma once

#include "types.h"

namespace reading {

// Column 1 of "Region1_SelfEnRA.dat".
d_vector read_real_freq();
// Column 2 + i * column 3 of "Region1_SelfEnRA.dat".
cd_vector read_Self_real();
// Column 2 + i * column 3 of "Region1_SelfEn.dat".
cd_vector read_Self_up();

}  // namespace reading
